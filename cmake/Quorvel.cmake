# Our own code's warnings; third-party headers come in as system includes. CI makes them errors
# (QUORVEL_WERROR); a user's build only shows them.
set(QUORVEL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference -Wformat=2)
if(QUORVEL_WERROR)
  list(APPEND QUORVEL_WARNINGS -Werror)
endif()
# g++ reports these from what its optimiser inlined, and g++ 12 reports them for correct standard
# library code (string concatenation, inlined containers). Optimised builds leave them out, so these
# false positives never fail or clutter a release build; unoptimised builds keep them.
set(QUORVEL_FLOW_WARNINGS restrict null-dereference array-bounds stringop-overflow)
foreach(flow_warning IN LISTS QUORVEL_FLOW_WARNINGS)
  list(APPEND QUORVEL_WARNINGS
       "$<$<AND:$<CXX_COMPILER_ID:GNU>,$<CONFIG:Release,RelWithDebInfo,MinSizeRel>>:-Wno-${flow_warning}>")
endforeach()

# quorvel_library(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# One module folder, one library target. Headers are included as "<folder>/<file>.h" from the repo root.
function(quorvel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${QUORVEL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# quorvel_executable(<name> SOURCES ... [DEPS ...])
function(quorvel_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${QUORVEL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# quorvel_test(<name> SOURCES ... [DEPS ...] [LABELS ...])
# A GoogleTest program beside the code it tests; each test case becomes one ctest entry. Every test
# gets the shared helpers of lib/testsupport.
function(quorvel_test name)
  if(NOT QUORVEL_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${QUORVEL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} quorvel_testsupport GTest::gmock GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS "${ARG_LABELS}")
endfunction()
