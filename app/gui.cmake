# The desktop program: ferrow_gui holds all of it but main() (the tests link it too), ferrow is
# main.cpp on top.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

add_library(ferrow_gui STATIC
  ${CMAKE_SOURCE_DIR}/app/board_combo.cpp ${CMAKE_SOURCE_DIR}/app/board_combo.h
  ${CMAKE_SOURCE_DIR}/app/device_watcher.cpp ${CMAKE_SOURCE_DIR}/app/device_watcher.h
  ${CMAKE_SOURCE_DIR}/app/ferrow_app.cpp ${CMAKE_SOURCE_DIR}/app/ferrow_app.h
  ${CMAKE_SOURCE_DIR}/app/ferrow_dlg.cpp ${CMAKE_SOURCE_DIR}/app/ferrow_dlg.h
  ${CMAKE_SOURCE_DIR}/app/gui_sink.cpp ${CMAKE_SOURCE_DIR}/app/gui_sink.h
  ${CMAKE_SOURCE_DIR}/app/my_tab_ctrl.cpp ${CMAKE_SOURCE_DIR}/app/my_tab_ctrl.h
  ${CMAKE_SOURCE_DIR}/app/paced_label.cpp ${CMAKE_SOURCE_DIR}/app/paced_label.h
  ${CMAKE_SOURCE_DIR}/app/parked_focus.cpp ${CMAKE_SOURCE_DIR}/app/parked_focus.h
  ${CMAKE_SOURCE_DIR}/app/settings.cpp ${CMAKE_SOURCE_DIR}/app/settings.h
  ${CMAKE_SOURCE_DIR}/app/tab_dlg.cpp ${CMAKE_SOURCE_DIR}/app/tab_dlg.h
  ${CMAKE_SOURCE_DIR}/app/virtual_session.h
  ${CMAKE_SOURCE_DIR}/bootload/tab_bootload.cpp ${CMAKE_SOURCE_DIR}/bootload/tab_bootload.h)
set_target_properties(ferrow_gui PROPERTIES AUTOMOC ON)
target_include_directories(ferrow_gui PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(ferrow_gui PUBLIC ferrow_core ferrow_controls Qt6::Widgets)

# The demo page and the virtual session add their files to ferrow_gui there. A tree without
# them builds the program with the bootload page only ("Demo Mode" then shows no page).
include(${CMAKE_SOURCE_DIR}/demo/gui.cmake OPTIONAL RESULT_VARIABLE ferrow_demo_gui)
if(ferrow_demo_gui)
  target_compile_definitions(ferrow_gui PRIVATE FERROW_HAVE_DEMO_PAGE=1)
else()
  target_sources(ferrow_gui PRIVATE ${CMAKE_SOURCE_DIR}/app/virtual_session.cpp)
endif()
# The server process's system part, one file per system.
if(WIN32)
  target_sources(ferrow_gui PRIVATE ${CMAKE_SOURCE_DIR}/app/server_process_windows.cpp)
else()
  target_sources(ferrow_gui PRIVATE ${CMAKE_SOURCE_DIR}/app/server_process_posix.cpp)
endif()

add_executable(ferrow ${CMAKE_SOURCE_DIR}/app/main.cpp)
target_link_libraries(ferrow PRIVATE ferrow_gui ferrow_version)

# Installed beside the transport library (usblib installs it into the same folder: the program
# loads it from its own folder only), with a desktop entry and its icon.
ferrow_install_program(ferrow ferrow)
install(FILES ${CMAKE_SOURCE_DIR}/app/ferrow.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/art/ferrow.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps)
if(EXISTS ${CMAKE_SOURCE_DIR}/resources/art/ferrow_256.png)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/art/ferrow_256.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME ferrow.png)
endif()
