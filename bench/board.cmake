# Program Device and Read Device against the virtual board (bench/board/board_bench.cpp).
if(TARGET ferrow_vboard_testing AND TARGET korvaapi)
  add_executable(board_bench ${CMAKE_CURRENT_LIST_DIR}/board/board_bench.cpp)
  target_link_libraries(board_bench PRIVATE ferrow_core ferrow_vboard_testing)
  add_dependencies(board_bench korvaapi ferrow-vboard)
endif()
