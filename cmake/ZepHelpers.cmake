# zep_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest program per unit under test; its cases are registered with
# CTest when ctest runs, so that building never has to execute a test. Every
# test program gets the shared test support (testsupport/TempDir.h).
function(zep_add_test name)
  if(NOT ZEP_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} testsupport GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()

# zep_add_benchmark(<name> SOURCES <files...> LIBS <targets...>)
function(zep_add_benchmark name)
  if(NOT ZEP_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()
