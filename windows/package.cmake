# The Windows package: ferrow-<version>-windows-x64.zip in the build's package/ folder (alone
# there: a build of another version replaces it), one folder holding
# the programs, korvaapi.dll and libusb-1.0.dll beside them (without their symbols), the WinUSB
# INF, a README and the licences (target windows_zip, part of all). Included from cmake/windows.cmake once every
# target exists.
function(ferrow_windows_package)
  set(name ferrow-${FERROW_VERSION_STRING}-windows-x64)
  set(stage ${CMAKE_BINARY_DIR}/windows-package)
  set(zip ${CMAKE_BINARY_DIR}/package/${name}.zip)
  set(folder ${stage}/${name})

  set(programs)
  set(targets)
  set(strip)
  foreach(target ferrow-cli ferrow-vboard korvaapi)
    if(TARGET ${target})
      list(APPEND programs $<TARGET_FILE:${target}>)
      list(APPEND targets ${target})
      list(APPEND strip COMMAND ${CMAKE_STRIP} --strip-unneeded ${folder}/$<TARGET_FILE_NAME:${target}>)
    endif()
  endforeach()
  list(APPEND programs ${FERROW_LIBUSB_DLL})
  list(APPEND strip COMMAND ${CMAKE_STRIP} --strip-unneeded ${folder}/libusb-1.0.dll)

  set(readme ${CMAKE_BINARY_DIR}/generated/windows/README.txt)
  set(VERSION ${FERROW_VERSION_STRING})
  configure_file(${CMAKE_SOURCE_DIR}/windows/README.txt ${readme} @ONLY NEWLINE_STYLE CRLF)

  # The licences: ferrow's, libusb's (LGPL 2.1: it ships as a DLL of its own), and those of the
  # mingw-w64 runtime and GCC's runtime libraries, which are linked into the programs.
  set(licences
    ${CMAKE_SOURCE_DIR}/LICENSE ferrow.txt
    ${FERROW_WINDOWS_PREFIX}/share/licenses/libusb-1.0/COPYING libusb-COPYING.txt
    ${FERROW_WINDOWS_PREFIX}/share/licenses/libusb-1.0/AUTHORS libusb-AUTHORS.txt
    /usr/share/doc/mingw-w64-x86-64-dev/copyright mingw-w64-runtime.txt
    /usr/share/doc/gcc-mingw-w64-base/copyright gcc-runtime.txt)
  set(copy_licences)
  set(licence_files)
  while(licences)
    list(POP_FRONT licences source target)
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "Windows package: the licence ${source} is missing (scripts/windows-prefix.sh, "
                          "the mingw-w64 packages)")
    endif()
    list(APPEND copy_licences COMMAND ${CMAKE_COMMAND} -E copy ${source} ${folder}/licenses/${target})
    list(APPEND licence_files ${source})
  endwhile()

  add_custom_command(OUTPUT ${zip}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage} ${CMAKE_BINARY_DIR}/package
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/licenses ${CMAKE_BINARY_DIR}/package
    COMMAND ${CMAKE_COMMAND} -E copy ${programs} ${folder}
    ${strip}
    COMMAND ${CMAKE_COMMAND} -E copy ${readme} ${CMAKE_SOURCE_DIR}/windows/ferrow-winusb.inf ${folder}
    ${copy_licences}
    COMMAND ${CMAKE_COMMAND} -E chdir ${stage} ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip ${name}
    DEPENDS ${targets} ${FERROW_LIBUSB_DLL} ${readme}
            ${CMAKE_SOURCE_DIR}/windows/ferrow-winusb.inf ${licence_files}
    COMMENT "Windows package ${name}.zip" VERBATIM)
  add_custom_target(windows_zip ALL DEPENDS ${zip})
endfunction()
