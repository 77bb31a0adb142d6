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

# zep_program_allocator(<target>)
# The programs' allocator. With ZEP_MIMALLOC (the default), Debian's mimalloc is
# linked into the executable, where it takes the place of malloc for the whole
# process (its libraries and plug-ins too). Off under the sanitizers, which
# bring an allocator of their own, and when the library is not installed.
function(zep_program_allocator target)
  if(NOT ZEP_MIMALLOC OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    return()
  endif()
  find_package(mimalloc CONFIG QUIET)
  if(NOT TARGET mimalloc)
    message(STATUS "mimalloc not found: ${target} keeps glibc's malloc (scripts/setup.sh installs it)")
    return()
  endif()
  # Linked even though no symbol of the program's own objects needs it.
  target_link_libraries(${target} PRIVATE "-Wl,--push-state,--no-as-needed" mimalloc "-Wl,--pop-state")
endfunction()
