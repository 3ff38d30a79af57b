# Cross-builds for 64-bit Windows with Debian's mingw-w64 (posix thread model, for std::thread
# and std::mutex), and runs what it built through wine.
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Libraries Debian has no mingw build of (libusb, GoogleTest) come from the prefix that
# scripts/windows-prefix.sh builds: FERROW_WINDOWS_PREFIX, by default <build>/prefix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ferrow_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ferrow_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ferrow_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${ferrow_mingw}-windres)

# try_compile projects read this file again in a folder of their own: both settings travel
# with them so that they do not fall back to that folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FERROW_WINDOWS_PREFIX FERROW_WINEPREFIX)
if(NOT FERROW_WINDOWS_PREFIX)
  set(FERROW_WINDOWS_PREFIX ${CMAKE_BINARY_DIR}/prefix CACHE PATH
      "Where scripts/windows-prefix.sh installed libusb and GoogleTest for Windows")
endif()
if(NOT FERROW_WINEPREFIX)
  set(FERROW_WINEPREFIX ${CMAKE_BINARY_DIR}/wine CACHE PATH "The wine prefix the tests run in")
endif()

# Headers and libraries from mingw-w64 and the prefix only, never the host's; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ferrow_mingw} ${FERROW_WINDOWS_PREFIX})
set(CMAKE_PREFIX_PATH ${FERROW_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the prefix's .pc files alone: otherwise it hands out the host's libusb.
set(ENV{PKG_CONFIG_LIBDIR} ${FERROW_WINDOWS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The C and C++ runtimes and winpthread are linked in, so no mingw DLL has to ship. -static
# also takes archives for plain -l names; libusb stays a DLL because it is linked through the
# full path of its import library.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static")
endforeach()

# Tests and build-time helpers run in their own wine prefix, quietly; the prefix is made once per
# test run (scripts/test.sh), and without mono and gecko, which nothing here needs. The wrapper
# starts again a program that wine ended before it ran (see the script).
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEPREFIX=${FERROW_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    bash ${CMAKE_CURRENT_LIST_DIR}/../tests/support/wine-run.sh)
