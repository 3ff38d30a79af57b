# The desktop program: start to main window shown, the listing of a full Read Device appended
# to the log, and the peak memory (bench/gui/gui_bench.cpp, offscreen); Program Device as a whole
# process against ferrow-cli program (bench/gui/gui_program_bench.cpp).
if(TARGET ferrow_gui AND TARGET ferrow_vboard_testing AND TARGET korvaapi)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(gui_bench ${CMAKE_CURRENT_LIST_DIR}/gui/gui_bench.cpp)
  target_link_libraries(gui_bench PRIVATE ferrow_gui ferrow_vboard_testing Qt6::Widgets
                        benchmark::benchmark)
  add_dependencies(gui_bench korvaapi ferrow-vboard)

  add_executable(gui_program_bench ${CMAKE_CURRENT_LIST_DIR}/gui/gui_program_bench.cpp)
  target_link_libraries(gui_program_bench PRIVATE ferrow_core ferrow_vboard_testing)
  add_dependencies(gui_program_bench gui_bench ferrow-cli)
endif()
