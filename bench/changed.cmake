# Programming only what changed against programming everything, whole ferrow-cli processes side by
# side against the virtual board server (bench/changed/changed_bench.cpp).
if(TARGET ferrow_vboard_testing AND TARGET ferrow_vboard_client AND TARGET korvaapi)
  add_executable(changed_bench ${CMAKE_CURRENT_LIST_DIR}/changed/changed_bench.cpp)
  target_link_libraries(changed_bench PRIVATE ferrow_core ferrow_vboard_testing ferrow_vboard_client)
  add_dependencies(changed_bench korvaapi ferrow-vboard ferrow-cli)
endif()
