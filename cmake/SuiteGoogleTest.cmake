# GoogleTest for the unit tests. Natively the distribution's packaged build is used.
include(GoogleTest)
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest REQUIRED)
endif()

# add_unit_test(<target> <sources>... [LIBS <libs>...]) builds a GoogleTest
# executable and registers each of its tests with CTest.
function(add_unit_test target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST)
endfunction()
