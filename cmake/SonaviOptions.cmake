# Build switches shared by every target.
option(SONAVI_BUILD_TESTS "Build the test suite" ON)
option(SONAVI_BUILD_BENCH "Build the benchmarks under bench/" ON)
option(SONAVI_FUZZ "Build libFuzzer targets (needs clang)" OFF)
set(SONAVI_SANITIZE "" CACHE STRING "Sanitizers: thread, or address,undefined")
# Instrumented builds run several times slower; scripts/sanitize.sh raises these.
set(SONAVI_TEST_TIMEOUT 120 CACHE STRING "Seconds a test may run")
set(SONAVI_TEST_DISCOVERY_TIMEOUT 60 CACHE STRING "Seconds a test program may take to list its tests")

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

if(SONAVI_FUZZ)
  # Coverage for every library; the fuzz targets link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(SONAVI_SANITIZE)
  add_compile_options(-fsanitize=${SONAVI_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${SONAVI_SANITIZE})
endif()

# Warnings for our own targets only; third-party headers come in as SYSTEM.
function(sonavi_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# A library target per folder: sources are listed by the folder itself.
function(sonavi_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  sonavi_warnings(${name})
endfunction()

# A GoogleTest executable registered with CTest. Tests run with no display and
# never reach a real sound card: the shared test main (tests/common) sets
# QT_QPA_PLATFORM=offscreen, SONAVI_AUDIO_SINK=fakesink, SONAVI_BIN_DIR and
# SONAVI_SOURCE_DIR unless the caller did.
function(sonavi_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} sonavi_test_main sonavi_test_support GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  sonavi_warnings(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES TIMEOUT ${SONAVI_TEST_TIMEOUT}
    DISCOVERY_TIMEOUT ${SONAVI_TEST_DISCOVERY_TIMEOUT})
endfunction()

if(SONAVI_BUILD_TESTS)
  find_package(GTest REQUIRED)
  add_library(sonavi_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/common/TestMain.cpp)
  target_link_libraries(sonavi_test_main PUBLIC GTest::gtest)
  target_compile_definitions(sonavi_test_main PRIVATE
    SONAVI_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin" SONAVI_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

if(SONAVI_BUILD_TESTS OR SONAVI_BUILD_BENCH)
  # Shared by the suites and the benchmarks: demo site, folders, event pump.
  find_package(Qt6 REQUIRED COMPONENTS Core)
  add_library(sonavi_test_support STATIC ${CMAKE_SOURCE_DIR}/tests/common/TestSupport.cpp)
  target_include_directories(sonavi_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(sonavi_test_support PUBLIC Qt6::Core)
endif()
