# vz_add_test(<name> SOURCES ... LIBRARIES ...)
# One test executable per package; CTest learns its cases when the tests run,
# which keeps the build from executing every binary.
function(vz_add_test name)
  if(NOT VZ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "LC_ALL=de_DE.UTF-8;LANG=de_DE.UTF-8")
endfunction()
