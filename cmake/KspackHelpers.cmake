# kspack_add_test(NAME source... [LABELS label...])
# One GoogleTest executable linked against the library's static archive
# (so that internal operations are reachable) and the shared test helpers.
# Each test case is registered with CTest when the tests run (in the
# Windows build each program is one test labelled wine).
function(kspack_add_test name)
  cmake_parse_arguments(ARG "" "" "LABELS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE kspack16_static kspack_test_support GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/pack ${PROJECT_SOURCE_DIR}/tests)
  if(CMAKE_CROSSCOMPILING)
    # Windows build: one CTest test per program, run whole under the emulator
    # (Wine), since starting a Windows process for every case costs more than
    # the cases themselves. A crash ends the program with a failing status.
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/windows_crash_exit.cpp)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "wine;${ARG_LABELS}")
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
