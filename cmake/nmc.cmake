# nmc_add_library(NAME [DEPS lib...]): a static library of every .cpp in the
# current folder (an interface library while the folder has none yet).
function(nmc_add_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS} Threads::Threads)
  endif()
endfunction()

# nmc_test_run_folders(TARGET DATA_HOME): the test program keeps its XDG data
# in DATA_HOME and its temporary files in a folder of each process's own
# (tests/support/TestRunFolders.cpp).
function(nmc_test_run_folders target data_home)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/TestRunFolders.cpp)
  target_compile_definitions(${target} PRIVATE
    NMC_TEST_DATA_HOME="${data_home}"
    NMC_TEST_TEMP_ROOT="${CMAKE_BINARY_DIR}/tmp")
endfunction()

# nmc_add_test(NAME [DEPS lib...] [LABELS label...]): one GoogleTest binary of
# every .cpp in the current folder, registered with CTest (with those labels;
# "gui" marks the tests that open windows). Tests find their data through
# NMC_SOURCE_DIR (the repository; its data under tests/fixtures).
function(nmc_add_test name)
  cmake_parse_arguments(A "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    NMC_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    NMC_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # What a test sends to the Trash stays in the build folder, never in the
  # Trash of the user who runs the tests, and each test process has a
  # temporary folder of its own there, however the binary is run.
  set(data_home ${CMAKE_BINARY_DIR}/test-data/${name})
  file(MAKE_DIRECTORY ${data_home})
  nmc_test_run_folders(${name} ${data_home})
  if(A_LABELS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 LABELS "${A_LABELS}" ENVIRONMENT "XDG_DATA_HOME=${data_home}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ENVIRONMENT "XDG_DATA_HOME=${data_home}")
  endif()
endfunction()
