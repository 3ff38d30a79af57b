# The version every program reports with --version and the man pages carry in their title line:
# packaging/version.sh computes it from the git checkout when the build is configured, and again
# after every commit, checkout or reset (they move HEAD's log). -DFERROW_VERSION=... gives it
# instead, as the Debian package build does with its changelog's version. The programs include
# "app/version.h" through the ferrow_version target.
set(FERROW_VERSION "" CACHE STRING "Version of the build (empty: computed by packaging/version.sh)")
if(FERROW_VERSION)
  set(FERROW_VERSION_STRING ${FERROW_VERSION})
else()
  find_program(FERROW_SH sh)
  if(FERROW_SH)
    execute_process(COMMAND ${FERROW_SH} ${CMAKE_SOURCE_DIR}/packaging/version.sh
                    OUTPUT_VARIABLE FERROW_VERSION_STRING OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_VARIABLE version_error RESULT_VARIABLE version_status)
  endif()
  if(NOT FERROW_SH OR NOT version_status EQUAL 0 OR FERROW_VERSION_STRING STREQUAL "")
    message(WARNING "packaging/version.sh gave no version (${version_error}); using ${PROJECT_VERSION}")
    set(FERROW_VERSION_STRING ${PROJECT_VERSION})
  endif()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path logs/HEAD
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(head_log AND EXISTS ${head_log})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${head_log})
    endif()
  endif()
endif()
message(STATUS "ferrow version: ${FERROW_VERSION_STRING}")

configure_file(${CMAKE_SOURCE_DIR}/app/version.h.in ${CMAKE_BINARY_DIR}/generated/app/version.h @ONLY)
add_library(ferrow_version INTERFACE)
target_include_directories(ferrow_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
