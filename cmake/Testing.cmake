find_package(GTest REQUIRED)
include(GoogleTest)

# Our main for every test program (see the file for why not gtest_main).
add_library(tw_gtest_main STATIC ${PROJECT_SOURCE_DIR}/tests/support/gtest_main.cpp)
tw_warnings(tw_gtest_main)
target_link_libraries(tw_gtest_main PUBLIC GTest::gtest)

# tw_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>])
# One executable per test group; cases are discovered when ctest runs. Its files
# compile as one unit, so each keeps its helpers (and using-directives) in
# `namespace <its namespace>::<file name> { namespace { ... } }`, out of the
# others' reach.
function(tw_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  # A bound on a case that hangs, with room for a sanitizer build on a small, busy machine.
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  tw_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock tw_gtest_main)
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()
