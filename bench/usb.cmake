# The transport library: device count and one command exchange on each backend
# (bench/usb/usb_bench.cpp). bench/usb/run.sh runs it, the USB part under the umockdev preload.
if(TARGET korvaapi_objects AND TARGET ferrow_vboard_testing AND TARGET ferrow_sim)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(UMOCKDEV_BENCH REQUIRED IMPORTED_TARGET umockdev-1.0)
  add_executable(usb_bench ${CMAKE_CURRENT_LIST_DIR}/usb/usb_bench.cpp
                 ${CMAKE_SOURCE_DIR}/tests/usblib/emulated_usb.cpp)
  target_include_directories(usb_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/usblib)
  target_link_libraries(usb_bench PRIVATE korvaapi_objects ferrow_sim ferrow_vboard_testing
                        PkgConfig::UMOCKDEV_BENCH benchmark::benchmark)
  add_dependencies(usb_bench ferrow-vboard)
endif()
