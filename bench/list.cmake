# Listing boards with ferrow-cli and the desktop program's first window, 127 boards against one,
# and the requests one list sends to the server (bench/list/list_bench.cpp).
if(TARGET ferrow_vboard_testing AND TARGET korvaapi)
  add_executable(list_bench ${CMAKE_CURRENT_LIST_DIR}/list/list_bench.cpp)
  target_link_libraries(list_bench PRIVATE ferrow_core ferrow_vboard_testing)
  add_dependencies(list_bench korvaapi ferrow-vboard ferrow-cli)
  # The first window is timed through gui_bench, which is built with the desktop program.
  if(TARGET ferrow_gui)
    add_dependencies(list_bench gui_bench)
  endif()
endif()
