# The version every program reports with --version: the project's version and, when the tree was
# configured from its own git checkout, `git describe --always --dirty` of that checkout (taken at
# configure time; a source tree without .git, or one that merely lies inside another repository,
# has none). The programs include "app/version.h" through the ferrow_version target.
set(FERROW_GIT_DESCRIPTION "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE ferrow_git_top OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE ferrow_git_status ERROR_QUIET)
  if(ferrow_git_status EQUAL 0)
    file(REAL_PATH "${ferrow_git_top}" ferrow_git_top)
    file(REAL_PATH "${CMAKE_SOURCE_DIR}" ferrow_source_top)
    if(ferrow_git_top STREQUAL ferrow_source_top)
      execute_process(COMMAND ${GIT_EXECUTABLE} describe --always --dirty
                      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                      OUTPUT_VARIABLE FERROW_GIT_DESCRIPTION OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE ferrow_git_status ERROR_QUIET)
      if(NOT ferrow_git_status EQUAL 0)
        set(FERROW_GIT_DESCRIPTION "")
      endif()
    endif()
  endif()
endif()

configure_file(${CMAKE_SOURCE_DIR}/app/version.h.in ${CMAKE_BINARY_DIR}/generated/app/version.h @ONLY)
add_library(ferrow_version INTERFACE)
target_include_directories(ferrow_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
