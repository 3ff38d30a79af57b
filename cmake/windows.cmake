# What the Windows build does differently, in one place. Included on every system; outside
# Windows it only defines ferrow_windows_manifest as doing nothing.

# Embeds the manifest with the UTF-8 active code page into the program TARGET, so that file
# names and other text in UTF-8 reach the system unmangled. Every program calls it.
function(ferrow_windows_manifest target)
  if(WIN32)
    target_sources(${target} PRIVATE ${FERROW_UTF8_MANIFEST_RC})
    set_source_files_properties(${FERROW_UTF8_MANIFEST_RC} TARGET_DIRECTORY ${target}
                                PROPERTIES OBJECT_DEPENDS ${FERROW_UTF8_MANIFEST})
  endif()
endfunction()

if(NOT WIN32)
  return()
endif()

enable_language(RC)
set(FERROW_UTF8_MANIFEST ${CMAKE_SOURCE_DIR}/windows/utf8.manifest)
set(FERROW_UTF8_MANIFEST_RC ${CMAKE_BINARY_DIR}/generated/windows/utf8_manifest.rc)
configure_file(${CMAKE_SOURCE_DIR}/windows/utf8_manifest.rc.in ${FERROW_UTF8_MANIFEST_RC} @ONLY)

# The tests are listed when ctest runs, in the wine prefix made for that run, not while building.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Neither Qt nor Google Benchmark exists for mingw-w64 on Debian: the desktop program is built
# only with a Qt for Windows from elsewhere (see the README), and the benchmarks not at all.
if(FERROW_GUI)
  find_package(Qt6 QUIET COMPONENTS Widgets)
  if(NOT Qt6_FOUND)
    message(STATUS "Windows: no Qt for Windows, so no desktop program (FERROW_GUI off)")
    set(FERROW_GUI OFF CACHE BOOL "" FORCE)
  endif()
endif()
if(FERROW_BENCH)
  message(STATUS "Windows: no benchmarks (FERROW_BENCH off)")
  set(FERROW_BENCH OFF CACHE BOOL "" FORCE)
endif()

# Left out of the Windows build: the Debian packaging.
set(FERROW_NOT_YET_ON_WINDOWS packaging)

# The ZIP, once the programs exist: made by the cross-build, whose prefix and mingw-w64 packages
# hold the licences of what ships.
if(CMAKE_CROSSCOMPILING)
  include(${CMAKE_SOURCE_DIR}/windows/package.cmake)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ferrow_windows_package)
endif()

# The desktop program needs a Qt for Windows, which Debian does not have. Its sources (every file
# of app/, bootload/, controls/, demo/ and resources/ that includes a Qt header, but the POSIX
# files of its seams) are compiled
# syntax-only instead, with the mingw-w64 headers first and then the host's Qt headers, as a Qt
# for Windows would compile them: code for POSIX systems alone shows in the Windows build
# (target gui_syntax, part of all; one stamp per file, made again when the file or a header changes).
function(ferrow_windows_gui_syntax)
  find_path(FERROW_HOST_QT_INCLUDE QtCore/qglobal.h PATHS /usr/include/x86_64-linux-gnu/qt6 /usr/include/qt6
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT FERROW_HOST_QT_INCLUDE)
    message(STATUS "Windows: no host Qt headers (qt6-base-dev), so no syntax check of the desktop program")
    return()
  endif()
  file(GLOB candidates CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/*.cpp ${CMAKE_SOURCE_DIR}/bootload/*.cpp
       ${CMAKE_SOURCE_DIR}/controls/*.cpp ${CMAKE_SOURCE_DIR}/demo/*.cpp ${CMAKE_SOURCE_DIR}/resources/*.cpp)
  set(qt ${FERROW_HOST_QT_INCLUDE})
  set(flags -std=c++20 -Wall -Wextra -Wpedantic -Wno-restrict
      # What a Qt application is compiled with on Windows.
      -DUNICODE -D_UNICODE -DQT_CORE_LIB -DQT_GUI_LIB -DQT_WIDGETS_LIB -DQT_NO_DEBUG
      -I${CMAKE_SOURCE_DIR} -I${CMAKE_BINARY_DIR}/generated
      -isystem ${qt} -isystem ${qt}/QtCore -isystem ${qt}/QtGui -isystem ${qt}/QtWidgets)
  if(FERROW_WERROR)
    list(APPEND flags -Werror)
  endif()
  if(EXISTS ${CMAKE_SOURCE_DIR}/demo/gui.cmake)
    list(APPEND flags -DFERROW_HAVE_DEMO_PAGE=1)
  endif()
  # The POSIX files of a seam are not part of a Windows build.
  list(FILTER candidates EXCLUDE REGEX "_posix\\.cpp$")
  set(sources)
  set(qt_headers)
  foreach(source ${candidates})
    file(STRINGS ${source} qt_includes REGEX "^#include <Q")
    if(qt_includes)
      list(APPEND sources ${source})
      list(APPEND qt_headers ${qt_includes})
    endif()
  endforeach()
  # The Qt headers they include, compiled once with the same flags into a precompiled header that
  # every check reads first: a check then takes about a second instead of five.
  list(REMOVE_DUPLICATES qt_headers)
  list(SORT qt_headers)
  string(JOIN "\n" qt_text ${qt_headers})
  set(header ${CMAKE_BINARY_DIR}/gui_syntax/qt_headers.h)
  file(CONFIGURE OUTPUT ${header} CONTENT "${qt_text}\n" @ONLY)
  add_custom_command(OUTPUT ${header}.gch
    COMMAND ${CMAKE_CXX_COMPILER} ${flags} -x c++-header -MD -MF ${header}.gch.d -MT ${header}.gch
            ${header} -o ${header}.gch
    DEPENDS ${header} DEPFILE ${header}.gch.d
    COMMENT "Qt's headers for the syntax checks for Windows" VERBATIM)
  set(stamps)
  foreach(source ${sources})
    file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${source})
    set(stamp gui_syntax/${name}.ok)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_CXX_COMPILER} ${flags} -fsyntax-only -include ${header} -Winvalid-pch
              -MD -MF ${stamp}.d -MT ${stamp} ${source}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${source} ${header}.gch DEPFILE ${stamp}.d
      COMMENT "Syntax check of ${name} for Windows" VERBATIM)
    list(APPEND stamps ${CMAKE_BINARY_DIR}/${stamp})
  endforeach()
  add_custom_target(gui_syntax ALL DEPENDS ${stamps})
endfunction()
ferrow_windows_gui_syntax()
