# The unit tests (unit.<Suite>.<Test>): GoogleTest programs of the console library's modules,
# each of their tests a CTest test of its own.
add_executable(unit_tests
  unit/command_table_test.cpp
  unit/face_fixture_test.cpp
  unit/number_read_test.cpp
  unit/signal_line_test.cpp)
target_link_libraries(unit_tests PRIVATE fbshot_console ${FBSHOT_GTEST})
# The output module's tests run each case in a process forked from a program that has not
# used the module yet, which unit_tests, whose other tests use it, is not.
add_executable(console_output_tests unit/console_output_test.cpp)
target_link_libraries(console_output_tests PRIVATE fbshot_console ${FBSHOT_GTEST})
math(EXPR unit_timeout "30 * ${slowdown}")
# The environment is set on the discovered tests by a file of its own, which CTest reads
# after the discovery's, from the lists of their names that the discovery leaves: CMake's
# discovery step would hand each variable of a list-valued property on as a word of its own,
# so that only the first landed in ENVIRONMENT.
set(unit_environment "")
foreach(target unit_tests console_output_tests)
  gtest_discover_tests(${target} TEST_PREFIX unit. DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS unit TIMEOUT ${unit_timeout} ${coverage_fixture})
  string(APPEND unit_environment
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT [==[${FBSHOT_TEST_ENV}]==])\n"
    "endif()\n")
endforeach()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/unit_environment.cmake "${unit_environment}")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
  ${CMAKE_CURRENT_BINARY_DIR}/unit_environment.cmake)
