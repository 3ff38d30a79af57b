# The demo page, the virtual session of "ferrow --virtual" and its "Virtual board" window, added
# to the desktop program's library (included from app/gui.cmake once ferrow_gui exists).
target_sources(ferrow_gui PRIVATE
  ${CMAKE_SOURCE_DIR}/demo/tab_demo.cpp ${CMAKE_SOURCE_DIR}/demo/tab_demo.h
  ${CMAKE_SOURCE_DIR}/app/virtual_session.cpp ${CMAKE_SOURCE_DIR}/app/server_process.h
  ${CMAKE_SOURCE_DIR}/app/virtual_window.cpp ${CMAKE_SOURCE_DIR}/app/virtual_window.h
  ${CMAKE_SOURCE_DIR}/app/screenshot_tour.cpp ${CMAKE_SOURCE_DIR}/app/screenshot_tour.h)
# The window talks to the virtual board server through its client library.
target_link_libraries(ferrow_gui PRIVATE ferrow_vboard_client)
