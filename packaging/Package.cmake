# The Debian package: scripts/package configures a Release build for /usr and runs cpack.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel-tray)
set(CPACK_PACKAGE_VENDOR Quorvel)
set(CPACK_PACKAGE_CONTACT "${QUORVEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${QUORVEL_DEB_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${QUORVEL_APP_NAME} desktop tray: VPN status, sign-in and resources")
set(CPACK_PACKAGE_DESCRIPTION "The tray icon shows whether this device is connected to the organization's
network, connects and disconnects it, shows who is signed in and how long
access remains, switches organizations and exit nodes, and opens the
organization's resources with the right client program.
It talks to the local ${QUORVEL_APP_NAME} service, which carries the tunnel.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/postinst ${CMAKE_CURRENT_SOURCE_DIR}/postrm)
# A file in /etc is the administrator's to change: an upgrade keeps their edit (a conffile).
if(autostart_full_dir MATCHES "^/etc/")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/deb/conffiles "${autostart_full_dir}/quorvel-tray.desktop\n")
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/deb/conffiles)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Files outside the prefix (the autostart entry in /etc) go into the package tree, not onto this machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
# Only the default install: the tools stay out of the package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};program;/")
include(CPack)
