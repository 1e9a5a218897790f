# Build-time settings of the program. Override with -D<NAME>=<value> at configure time.
execute_process(COMMAND git rev-parse --short=7 HEAD
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
  OUTPUT_VARIABLE QUORVEL_GIT_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT QUORVEL_GIT_COMMIT)
  set(QUORVEL_GIT_COMMIT "0000000")
endif()

set(QUORVEL_VERSION "" CACHE STRING "Application version: base version, hyphen, short commit (empty: the project version and the commit at configure time)")
if(NOT QUORVEL_VERSION)
  set(QUORVEL_VERSION "${PROJECT_VERSION}-${QUORVEL_GIT_COMMIT}")
endif()
set(QUORVEL_APP_NAME "Quorvel" CACHE STRING "Application name")
set(QUORVEL_CLI_VERSION "v1.1-0-g0000000" CACHE STRING "Version of the matching command-line client")
set(QUORVEL_ERROR_REPORTING_DSN "" CACHE STRING "Error-reporting DSN; empty disables error reporting. Never logged.")
set(QUORVEL_DOWNLOAD_SERVER "https://downloads.quorvel.com" CACHE STRING "Base URL of the download server for the update check")
