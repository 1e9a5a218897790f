# Every outside library the build uses, found once here; module folders only link the targets.
# Each one comes from a Debian package listed in scripts/install-deps.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(CURL REQUIRED)
find_package(PNG REQUIRED)
find_package(pugixml REQUIRED)
find_package(Boost REQUIRED)
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
pkg_check_modules(SDBUSCPP REQUIRED IMPORTED_TARGET sdbus-c++)
pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
# Optional: the X11 tray icon program (fallback/) is built only where its toolkit is installed.
pkg_check_modules(FALLBACK_GUI QUIET IMPORTED_TARGET gtk+-3.0 gtk+-x11-3.0 dbusmenu-gtk3-0.4 x11)
pkg_check_modules(XLIB QUIET IMPORTED_TARGET x11)

# Only what was asked for: a user's release build needs neither test nor benchmark frameworks.
if(QUORVEL_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(QUORVEL_BENCH)
  find_package(benchmark REQUIRED)
endif()
