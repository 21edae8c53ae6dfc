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

# Include folders. A header is spelled by its path in the tree without the
# leading src/: "platform/audio/AudioPlayer.h", "shell/FormPanel.h",
# "tests/common/TestSupport.h", "demo/content.h". A target sees a folder only
# through a symbolic link in an include root of its own in the build tree
# (include-roots/<target>/<folder> -> the folder), so a library's sources see
# their own headers and those of the libraries they link, and a header of a
# higher layer is not found. FOLDERS are spelled as in the includes; each is
# under src/ or at the top of the tree.
function(sonavi_include_folders target scope)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${target})
  # Links of an earlier configure may name folders the target no longer owns.
  get_property(seen GLOBAL PROPERTY SONAVI_INCLUDE_ROOT_${target} SET)
  if(NOT seen)
    set_property(GLOBAL PROPERTY SONAVI_INCLUDE_ROOT_${target} ON)
    file(REMOVE_RECURSE ${root})
  endif()
  foreach(folder IN LISTS ARGN)
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${folder})
      set(real ${CMAKE_SOURCE_DIR}/src/${folder})
    elseif(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${folder})
      set(real ${CMAKE_SOURCE_DIR}/${folder})
    else()
      message(FATAL_ERROR "sonavi_include_folders(${target}): no folder ${folder}")
    endif()
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${real} ${root}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# A library target per folder: sources are listed by the folder itself. It
# exports the folder it is declared in (INCLUDE_FOLDERS names others, under
# src/); NO_INCLUDE_FOLDER is for a library whose headers sit in a folder
# that a library it links already exports. Links go downward only.
function(sonavi_library name)
  cmake_parse_arguments(ARG "NO_INCLUDE_FOLDER" "" "SOURCES;INCLUDE_FOLDERS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  if(NOT ARG_NO_INCLUDE_FOLDER)
    if(NOT ARG_INCLUDE_FOLDERS)
      file(RELATIVE_PATH ARG_INCLUDE_FOLDERS ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    sonavi_include_folders(${name} PUBLIC ${ARG_INCLUDE_FOLDERS})
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  sonavi_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY SONAVI_LIBRARIES ${name})
endfunction()

# A GoogleTest executable registered with CTest. Tests run with no display and
# never reach a real sound card: the shared test main (tests/common) sets
# QT_QPA_PLATFORM=offscreen, SONAVI_AUDIO_SINK=fakesink, SONAVI_BIN_DIR and
# SONAVI_SOURCE_DIR unless the caller did.
# RESOURCE_LOCK names a resource its tests never share with another test.
function(sonavi_test name)
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
  # The program's name as a label: ctest -L test_platform_log runs one program.
  set(properties TIMEOUT ${SONAVI_TEST_TIMEOUT} LABELS ${name})
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} sonavi_test_main sonavi_test_support GTest::gtest GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  sonavi_warnings(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ${properties}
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
  # Test helpers are spelled "tests/common/TestSupport.h" and the like.
  add_library(sonavi_test_support STATIC ${CMAKE_SOURCE_DIR}/tests/common/TestSupport.cpp)
  sonavi_include_folders(sonavi_test_support PUBLIC tests)
  target_link_libraries(sonavi_test_support PUBLIC Qt6::Core)
endif()
