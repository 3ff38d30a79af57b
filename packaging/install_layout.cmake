# Where an install puts ferrow. The programs load the transport library from their own folder
# only, so the programs and libkorvaapi.so share one private folder, <prefix>/lib/ferrow, and
# <prefix>/bin holds a relative symbolic link to each program (the programs find their folder
# through /proc/self/exe, which resolves the link).
#
# Install components: "ferrow" (the desktop program, the CLI, the library, the udev rule and the
# documents; the default) and "vboard" (the virtual board server). The Debian packages are split
# by path instead (debian/*.install).
set(FERROW_INSTALL_PROGDIR lib/ferrow)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME ferrow)

# Installs program TARGET into the private folder and its link into <prefix>/bin, both in
# COMPONENT.
function(ferrow_install_program target component)
  install(TARGETS ${target} RUNTIME DESTINATION ${FERROW_INSTALL_PROGDIR} COMPONENT ${component})
  file(RELATIVE_PATH to_progdir /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${FERROW_INSTALL_PROGDIR})
  set(link ${CMAKE_BINARY_DIR}/install-links/${target})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-links)
  file(CREATE_LINK ${to_progdir}/${target} ${link} SYMBOLIC)
  install(FILES ${link} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
endfunction()
