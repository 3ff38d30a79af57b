# Hardening of the programs and the library, as Debian's build flags give the packages, on ELF
# targets only (a Windows cross-build has none of it). Every build resolves all symbols at load
# and keeps its relocations read-only. Optimised builds without sanitizers also get the stack
# protector, fortified libc calls, stack-clash protection and, on x86, control-flow protection:
# debug and sanitizer builds leave those to the sanitizers, and _FORTIFY_SOURCE needs
# optimisation. The Debian package build configures with CMAKE_BUILD_TYPE=None and brings the
# same flags itself.
if(NOT CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
add_link_options(-Wl,-z,relro -Wl,-z,now)
if(FERROW_SANITIZE)
  return()
endif()

include(CheckCXXCompilerFlag)
# A compiler that sets _FORTIFY_SOURCE itself would warn about a second definition.
set(hardening_flags -fstack-protector-strong -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
check_cxx_compiler_flag(-fstack-clash-protection FERROW_HAVE_STACK_CLASH_PROTECTION)
if(FERROW_HAVE_STACK_CLASH_PROTECTION)
  list(APPEND hardening_flags -fstack-clash-protection)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
  check_cxx_compiler_flag(-fcf-protection FERROW_HAVE_CF_PROTECTION)
  if(FERROW_HAVE_CF_PROTECTION)
    list(APPEND hardening_flags -fcf-protection)
  endif()
endif()
add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${hardening_flags}>")
