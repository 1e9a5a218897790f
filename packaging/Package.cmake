# The packages: scripts/package configures a Release build for /usr and runs cpack. Two packages
# from one build, as .deb and (where rpmbuild is installed) .rpm:
#   quorvel-tray           the program, launcher, autostart entry, icons; no GUI toolkit
#   quorvel-tray-fallback  the X11 tray icon program (GTK 3), for desktops without a
#                          StatusNotifierItem host; recommended by quorvel-tray, so installed by
#                          default yet removable, and never pulled in by a minimal install
# GNOME's AppIndicator extension is only suggested: the tray tells GNOME users about it itself.
# The clipboard tools are recommended (the device entry copies its address with them), one for each
# kind of session; an RDP client is suggested (the tray says what to install when none is there).
find_program(QUORVEL_RPMBUILD rpmbuild)
set(CPACK_GENERATOR DEB)
if(QUORVEL_RPMBUILD)
  list(APPEND CPACK_GENERATOR RPM)
endif()
set(CPACK_PACKAGE_NAME quorvel-tray)
set(CPACK_PACKAGE_VENDOR Quorvel)
set(CPACK_PACKAGE_CONTACT "${QUORVEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${QUORVEL_DEB_VERSION}")
# Each package's synopsis is the first line of its component's description. No package-wide
# summary: CPack's Debian generator would put it above every component's, the fallback's included.
set(program_summary "${QUORVEL_APP_NAME} desktop tray: VPN status, sign-in and resources")
set(CPACK_PACKAGE_DESCRIPTION "The tray icon shows whether this device is connected to the organization's
network, connects and disconnects it, shows who is signed in and how long
access remains, switches organizations and exit nodes, and opens the
organization's resources with the right client program.
It talks to the local ${QUORVEL_APP_NAME} service, which carries the tunnel.")
set(fallback_summary "${QUORVEL_APP_NAME} tray icon for X11 system trays")
set(fallback_description "Shows the ${QUORVEL_APP_NAME} tray icon and menu in system trays that only speak the
X11 embedding protocol (i3bar, polybar, tint2, trayer and others), for desktops
without a StatusNotifierItem host. Started by quorvel-tray when needed.")

set(CPACK_COMPONENTS_ALL program)
if(TARGET quorvel-tray-fallback)
  list(APPEND CPACK_COMPONENTS_ALL fallback)
endif()
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION "${program_summary}\n${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_COMPONENT_FALLBACK_DESCRIPTION "${fallback_summary}\n${fallback_description}")
set(CPACK_COMPONENT_FALLBACK_DEPENDS program)

# Debian
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)  # the fallback depends on the program, same version
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME quorvel-tray)
set(CPACK_DEBIAN_FALLBACK_PACKAGE_NAME quorvel-tray-fallback)
set(CPACK_DEBIAN_FALLBACK_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "wl-clipboard, xclip | xsel")
if(TARGET quorvel-tray-fallback)
  string(PREPEND CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "quorvel-tray-fallback, ")
endif()
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SUGGESTS "gnome-shell-extension-appindicator, freerdp2-x11 | remmina")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/postinst ${CMAKE_CURRENT_SOURCE_DIR}/postrm)
# A file in /etc is the administrator's to change: an upgrade keeps their edit (a conffile).
if(autostart_full_dir MATCHES "^/etc/")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/deb/conffiles "${autostart_full_dir}/quorvel-tray.desktop\n")
  list(APPEND CPACK_DEBIAN_PROGRAM_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/deb/conffiles)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# RPM (Fedora, openSUSE): dependencies computed by rpmbuild from the programs.
set(CPACK_RPM_COMPONENT_INSTALL ON)
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_VERSION "${QUORVEL_DEB_VERSION}")
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE "LicenseRef-Proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/Internet")
set(CPACK_RPM_PACKAGE_URL "https://quorvel.com")
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PROGRAM_PACKAGE_NAME quorvel-tray)
set(CPACK_RPM_FALLBACK_PACKAGE_NAME quorvel-tray-fallback)
set(CPACK_RPM_PROGRAM_PACKAGE_SUMMARY "${program_summary}")
set(CPACK_RPM_FALLBACK_PACKAGE_SUMMARY "${fallback_summary}")
set(CPACK_RPM_PROGRAM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_FALLBACK_PACKAGE_DESCRIPTION "${fallback_description}")
set(CPACK_RPM_FALLBACK_PACKAGE_REQUIRES "quorvel-tray = ${QUORVEL_DEB_VERSION}")
# CPack has no Recommends and passes no Suggests here: one preamble line for both packages, which
# writes them into the program's only (Lua with single quotes: CPack drops double quotes).
set(rpm_weak_deps "print('Recommends: wl-clipboard') print(string.char(10)) print('Recommends: xclip') \
print(string.char(10)) print('Suggests: gnome-shell-extension-appindicator')")
if(TARGET quorvel-tray-fallback)
  string(PREPEND rpm_weak_deps "print('Recommends: quorvel-tray-fallback') print(string.char(10)) ")
endif()
set(CPACK_RPM_SPEC_MORE_DEFINE "%global packager ${QUORVEL_PACKAGE_MAINTAINER}
%{lua: if rpm.expand('%{name}') == 'quorvel-tray' then ${rpm_weak_deps} end}")
set(CPACK_RPM_PROGRAM_POST_INSTALL_SCRIPT_FILE ${CMAKE_CURRENT_SOURCE_DIR}/rpm-caches.sh)
set(CPACK_RPM_PROGRAM_POST_UNINSTALL_SCRIPT_FILE ${CMAKE_CURRENT_SOURCE_DIR}/rpm-caches.sh)
if(autostart_full_dir MATCHES "^/etc/")
  set(CPACK_RPM_PROGRAM_USER_FILELIST "%config(noreplace) ${autostart_full_dir}/quorvel-tray.desktop")
endif()
# Folders the desktop's own packages own.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /etc/xdg /etc/xdg/autostart /usr/share/applications
    /usr/share/icons /usr/share/icons/hicolor /usr/share/icons/hicolor/scalable /usr/share/icons/hicolor/scalable/apps
    /usr/share/man /usr/share/man/man1)
foreach(size IN LISTS QUORVEL_ICON_SIZES)
  list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/icons/hicolor/${size}x${size}
       /usr/share/icons/hicolor/${size}x${size}/apps)
endforeach()

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Files outside the prefix (the autostart entry in /etc) go into the package tree, not onto this machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
# The default components only: the tools stay out of the packages.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)
