# Fast programming and many boards at once, whole ferrow-cli processes side by side against the
# virtual board server (bench/program/program_bench.cpp).
if(TARGET ferrow_vboard_testing AND TARGET korvaapi)
  add_executable(program_bench ${CMAKE_CURRENT_LIST_DIR}/program/program_bench.cpp
                               ${CMAKE_CURRENT_LIST_DIR}/program/sleep_floor.cpp)
  target_link_libraries(program_bench PRIVATE ferrow_core ferrow_vboard_testing)
  add_dependencies(program_bench korvaapi ferrow-vboard ferrow-cli)
endif()
