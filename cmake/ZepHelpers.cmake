# What the test programs are compiled with in a RelWithDebInfo build, after its own flags:
# light optimisation and line tables only. Compiling the tests is most of a clean build, and
# -O2 with full debug information costs nearly twice as much per test source as this. The
# tests still run the product's libraries as they ship (-O2, full debug information), and a
# backtrace through test code still names its files and lines. Other build types (the
# sanitizers' Debug builds) keep their own flags; an empty value compiles the tests like the
# product.
set(ZEP_TEST_COMPILE_OPTIONS "-Og;-g1" CACHE STRING
    "Compile options added to the test programs of a RelWithDebInfo build")

# zep_add_test(<name> [SLOW] SOURCES <files...> LIBS <targets...>)
# One GoogleTest program per unit under test; its cases are registered with
# CTest when ctest runs, so that building never has to execute a test. Every
# test program gets the shared test support (testsupport/TempDir.h).
#
# SLOW marks a program with cases that take many seconds (they start processes,
# or move hundreds of megabytes): its cases carry the CTest label "slow" and a
# cost that makes a parallel ctest on a fresh build start them before the quick
# ones, so that a run does not end on one long case while the other slots stand
# idle ("ctest -LE slow" runs the quick ones alone). Once ctest has timed a case
# it orders by that time instead.
function(zep_add_test name)
  if(NOT ZEP_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "SLOW" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} testsupport GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(ZEP_TEST_COMPILE_OPTIONS)
    target_compile_options(${name} PRIVATE "$<$<CONFIG:RelWithDebInfo>:${ZEP_TEST_COMPILE_OPTIONS}>")
  endif()
  set(props TIMEOUT 300)
  if(T_SLOW)
    list(APPEND props LABELS slow COST 10)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${props})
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

# zep_test_paths(<target> <MACRO> <what> [<MACRO> <what>]...)
# Defines each MACRO in the sources of <target> (a test or a benchmark) as an expression of
# type const char* that names <what>, found at run time by testsupport/TestPaths.h (which
# every source of <target> then includes):
#   a target        its file, built into the folder of the test program (<build>/bin)
#   a full path     a file or folder of the build tree or of the source tree
# No path of the checkout goes into a compile command, so that the build of another checkout
# takes the test objects from ccache (scripts/tests/PortableCompileCommands_test.sh).
function(zep_test_paths target)
  if(NOT TARGET ${target})
    return()
  endif()
  set(definitions "")
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs macro what)
    if("${what}" STREQUAL "")
      message(FATAL_ERROR "zep_test_paths(${target}): ${macro} names nothing")
    elseif(NOT IS_ABSOLUTE "${what}")
      list(APPEND definitions "${macro}=testsupport::BuiltFile(\"$<TARGET_FILE_NAME:${what}>\")")
      continue()
    endif()
    cmake_path(NORMAL_PATH what)
    # The build folder may lie inside the source folder: it is tried first.
    set(found FALSE)
    foreach(root_kind "${CMAKE_BINARY_DIR};BuildPath" "${PROJECT_SOURCE_DIR};SourcePath")
      list(GET root_kind 0 root)
      list(GET root_kind 1 lookup)
      cmake_path(IS_PREFIX root "${what}" NORMALIZE inside)
      if(inside)
        cmake_path(RELATIVE_PATH what BASE_DIRECTORY "${root}" OUTPUT_VARIABLE relative)
        if(relative STREQUAL ".")
          set(relative "")
        endif()
        list(APPEND definitions "${macro}=testsupport::${lookup}(\"${relative}\")")
        set(found TRUE)
        break()
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "zep_test_paths(${target}): ${macro} names ${what}, "
                          "which is neither in the build tree nor in the source tree")
    endif()
  endwhile()
  target_compile_definitions(${target} PRIVATE ${definitions})
  target_compile_options(${target} PRIVATE "SHELL:-include testsupport/TestPaths.h")
  target_link_libraries(${target} PRIVATE testsupport)
endfunction()
