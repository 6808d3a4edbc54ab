# Every end-to-end test method is a CTest test of its own (<prefix>e2e.FILE.Class.method),
# so that CTest runs them side by side; the files are every e2e/test_FILE.py, and the list of
# tests is read from them now, and again whenever one of them changes or a file comes or
# goes. Each runs a built program and its no-thread twin, through the emulator in a cross
# build, with FBSHOT_WRITE_SHIM naming the write shim; further arguments are further test
# properties. They share the slots in FBSHOT_TEST_SLOTS, so that all of them together run
# about as many programs at once as e2e/harness/slots.py's program_slots() says:
# FBSHOT_TEST_JOBS, else CTEST_PARALLEL_LEVEL, else one per core.
file(GLOB e2e_paths CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_*.py)
set(e2e_files "")
foreach(path IN LISTS e2e_paths)
  get_filename_component(name ${path} NAME_WE)
  string(REGEX REPLACE "^test_" "" name ${name})
  list(APPEND e2e_files ${name})
endforeach()
file(GLOB harness_paths CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/e2e/harness/*.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${e2e_paths} ${harness_paths})
execute_process(COMMAND ${Python3_EXECUTABLE} -B -m harness ${e2e_files}
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/e2e
  OUTPUT_VARIABLE e2e_tests RESULT_VARIABLE listed OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "the end-to-end tests could not be listed: ${listed}")
endif()
string(REPLACE "\n" ";" e2e_tests "${e2e_tests}")
# Adds the test entry ("FILE Class.method") as <prefix>e2e.FILE.Class.method with the label,
# with the command list runner (the emulator, or a checker; may be empty) in front of each
# program, which runs slower times slower than natively; timeout is the test's limit. A test
# whose every part skipped exits 77, which CTest shows as skipped.
function(add_e2e_test prefix label slower timeout entry program no_thread_program runner)
  string(REPLACE " " ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 method)
  add_test(NAME ${prefix}e2e.${name}.${method}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_${name}.py --only ${method}
      ${program} ${no_thread_program} ${runner})
  set(environment ${FBSHOT_TEST_ENV} FBSHOT_TEST_SLOWDOWN=${slower}
    FBSHOT_WRITE_SHIM=$<TARGET_FILE:write_shim> FBSHOT_TEST_SLOTS=${CMAKE_BINARY_DIR}/e2e-slots)
  set_tests_properties(${prefix}e2e.${name}.${method} PROPERTIES
    LABELS ${label} TIMEOUT ${timeout} ENVIRONMENT "${environment}" SKIP_RETURN_CODE 77 ${ARGN})
endfunction()
# Adds every end-to-end test, each given 90 s times the build's slowdown: most need a few
# seconds, the longest half a minute on a busy machine.
function(add_e2e_tests prefix label program no_thread_program)
  math(EXPR timeout "90 * ${slowdown}")
  foreach(entry IN LISTS e2e_tests)
    add_e2e_test("${prefix}" ${label} ${slowdown} ${timeout} "${entry}" ${program}
      ${no_thread_program} "${CMAKE_CROSSCOMPILING_EMULATOR}" ${ARGN})
  endforeach()
endfunction()
add_e2e_tests("" e2e $<TARGET_FILE:test_fbshot> $<TARGET_FILE:test_fbshot_no_thread>)
# The idle test and the limit-of-none test wait out a window of their own in each case, side
# by side only while slots are free: they start first (CTest runs the costliest first, before
# it has measured times).
set_tests_properties(e2e.idle.IdleTest.test_waits_wake_only_for_the_poll PROPERTIES COST 1000)
set_tests_properties(e2e.descriptors.FewDescriptorsTest.test_limit_of_none_while_it_waits
  PROPERTIES COST 900)
