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

# Neither Qt nor Google Benchmark exists for mingw-w64 on Debian.
if(FERROW_GUI OR FERROW_BENCH)
  message(STATUS "Windows: no desktop program and no benchmarks (FERROW_GUI and FERROW_BENCH off)")
  set(FERROW_GUI OFF CACHE BOOL "" FORCE)
  set(FERROW_BENCH OFF CACHE BOOL "" FORCE)
endif()

# Not yet ported: the CLI (signals, fork/exec) and the file access of image/ (POSIX calls). Until
# they have their Windows seams, the Windows build is the core without file access, the virtual
# board and the transport library, with their tests.
set(FERROW_NOT_YET_ON_WINDOWS cli packaging)
function(ferrow_windows_drop_file_io)
  get_target_property(sources ferrow_core SOURCES)
  list(FILTER sources EXCLUDE REGEX "(^|/)image/file_io\\.cpp$|^file_io\\.cpp$")
  set_property(TARGET ferrow_core PROPERTY SOURCES ${sources})
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ferrow_windows_drop_file_io)
