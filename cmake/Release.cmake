# Release builds: link-time optimisation (smaller, faster program) unless turned off or unsupported.
# Debug assertions are off through CMake's own -DNDEBUG in every optimised configuration; the
# installed programs are stripped at install time (cmake --install --strip, and the package).
option(QUORVEL_LTO "Link-time optimisation in Release builds" ON)
if(QUORVEL_LTO AND CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT QUORVEL_SANITIZE)
  include(CheckIPOSupported)
  check_ipo_supported(RESULT lto_supported OUTPUT lto_error LANGUAGES CXX)
  if(lto_supported)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
    # The optimiser runs again at link time, across files: the warnings left out of optimised builds
    # stay out there, and so does the over-read check, which inlining across files sets off on
    # string concatenation.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      list(TRANSFORM QUORVEL_FLOW_WARNINGS PREPEND -Wno- OUTPUT_VARIABLE flow_warnings_off)
      list(APPEND flow_warnings_off -Wno-stringop-overread)
      add_link_options(${flow_warnings_off})
    endif()
  else()
    message(STATUS "Link-time optimisation not supported: ${lto_error}")
  endif()
endif()

# Relocations resolved at start and then made read-only, as distributions link their programs.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()

# Debian's hardening (dpkg-buildflags with hardening=+all) for optimised builds, the package's
# included: fortified libc calls, stack protector, control-flow protection where the target has
# it, and position-independent programs. Fortify needs optimisation; the sanitizers bring checks of
# their own and do not mix with it.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" AND NOT QUORVEL_SANITIZE AND NOT QUORVEL_TSAN)
  include(CheckCXXCompilerFlag)
  include(CheckPIESupported)
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security)
  check_cxx_compiler_flag(-fcf-protection quorvel_has_cf_protection)
  if(quorvel_has_cf_protection)
    add_compile_options(-fcf-protection)
  endif()
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
