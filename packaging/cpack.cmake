# Two Debian packages from one build tree (cmake --build <build> --target package):
# ferrow_<version>_amd64.deb with the install component "ferrow", and
# ferrow-vboard_<version>_amd64.deb with "vboard". Run-time dependencies come from
# dpkg-shlibdeps. A native package: the version has no Debian revision.
set(FERROW_PACKAGE_MAINTAINER "the ferrow developers <ferrow@example.org>"
    CACHE STRING "Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ferrow)
set(CPACK_PACKAGE_VENDOR "the ferrow developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${FERROW_PACKAGE_MAINTAINER})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ferrow)
if(TARGET ferrow-vboard)
  list(APPEND CPACK_COMPONENTS_ALL vboard)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE ferrow)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_FERROW_PACKAGE_NAME ferrow)
if(FERROW_GUI)
  set(ferrow_contents
"This package holds the desktop program ferrow, the command-line tool
ferrow-cli, their USB transport library and a udev rule that gives the user
at the seat and the plugdev group access to the boards.")
else()
  set(ferrow_contents
"This package holds the command-line tool ferrow-cli, its USB transport
library and a udev rule that gives the user at the seat and the plugdev group
access to the boards.")
endif()
set(CPACK_DEBIAN_FERROW_DESCRIPTION
"tool for TESMAR FS USB demonstration boards
ferrow finds the attached TESMAR FS USB demonstration boards and tells which
firmware they run. It programs Intel HEX images into a board with read-back
verification of every packet, reads a board back, erases and verifies it and
resets it into its application; with the demonstration firmware it switches
the LEDs and shows the temperature sensor and the potentiometer.

${ferrow_contents}")
set(CPACK_DEBIAN_FERROW_PACKAGE_RECOMMENDS ferrow-vboard)
set(CPACK_DEBIAN_FERROW_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/postrm)

set(CPACK_DEBIAN_VBOARD_PACKAGE_NAME ferrow-vboard)
set(CPACK_DEBIAN_VBOARD_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_VBOARD_DESCRIPTION
"virtual TESMAR FS USB demonstration boards for ferrow
ferrow-vboard hosts any number of virtual boards, running the bootloader or
the demonstration firmware, on a Unix domain socket. ferrow and ferrow-cli
work them like real boards, and ferrow --virtual starts a server of its own.

Its remote control plugs and unplugs boards, sets their temperature and
potentiometer and injects transport faults, for trying ferrow without a
board and for tests.")

include(CPack)
