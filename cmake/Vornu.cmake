# The heavy headers every test file reaches (the standard containers, nlohmann/json,
# GoogleTest, cpp-httplib for the stand-in servers), compiled once for all the suites:
# they share one precompiled header, made by vornu_test_support (tests/CMakeLists.txt),
# whose compile flags the suites have too.
set(VORNU_TEST_PRECOMPILED <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory>
    <mutex> <optional> <string> <string_view> <thread> <utility> <vector> <nlohmann/json.hpp>
    <gtest/gtest.h> <httplib.h>)
# Test code is compiled with less optimisation than the program: the code under test
# comes from the libraries, built as the program is, and the suites' own code spends
# most of the build's time in the optimiser for nothing it needs.
set(VORNU_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo,Release>:-O1>)

# vornu_library(NAME [DEPS ...] [SYSTEM ...]): a static library of every .cpp directly
# in the calling folder, with src/ as its include root. DEPS (our libraries, and the
# header-only ones our headers include) reach every user; SYSTEM (the system
# libraries the sources call) link privately, so their headers are found only inside
# the library that wraps them: a GTK, WebKit, libsecret or GIO header included
# anywhere but src/platform and src/shell/gtk does not compile.
function(vornu_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SYSTEM" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// This library has no sources yet.\n")
    set(sources ${stub})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_SYSTEM})
endfunction()

# vornu_tests(NAME [DEPS ...] [ENV ...]): one GoogleTest executable of every
# *_test.cpp in the calling folder, registered with CTest test by test.
function(vornu_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS;ENV" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} vornu_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_precompile_headers(${name} REUSE_FROM vornu_test_support)
  target_compile_options(${name} PRIVATE ${VORNU_TEST_COMPILE_OPTIONS})
  target_compile_definitions(${name} PRIVATE
    VORNU_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VORNU_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${ARG_ENV}" TIMEOUT 300)
endfunction()
