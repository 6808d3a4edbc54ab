# What every kind of test reads: the Python interpreter, GoogleTest, the tests' environment
# under the sanitizers and coverage (FBSHOT_TEST_ENV), and the build's slowdown.

# The tests run the interpreter itself, not a version manager's shim in front of it (pyenv's
# costs half a second a start, and every end-to-end test starts one); FindPython3, handed it,
# then starts no shim either (it would start it a dozen times). Python3_EXECUTABLE, when set,
# names the interpreter.
if(NOT Python3_EXECUTABLE)
  find_program(fbshot_python_command python3)
  if(fbshot_python_command)
    execute_process(COMMAND ${fbshot_python_command} -c "import sys; print(sys.executable)"
      OUTPUT_VARIABLE fbshot_python OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE found)
    if(found EQUAL 0 AND EXISTS "${fbshot_python}")
      set(Python3_EXECUTABLE ${fbshot_python} CACHE FILEPATH "The Python interpreter of the tests")
    endif()
  endif()
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

if(CMAKE_CROSSCOMPILING)
  # The target's GoogleTest is built from the system's sources, with the target's compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  set(FBSHOT_GTEST GTest::gtest_main GTest::gmock)
else()
  find_package(GTest REQUIRED)
  set(FBSHOT_GTEST GTest::gtest_main GTest::gmock)
endif()
include(GoogleTest)

# Sanitizer settings for every test: stop at the first report; let through only what the
# program leaves alive on purpose (the shot objects, the console thread), which the runtimes
# know by name through the symbolizer that the configure step found.
set(symbolizer "")
if(fbshot_llvm_symbolizer)
  set(symbolizer ":external_symbolizer_path=${fbshot_llvm_symbolizer}")
endif()
set(FBSHOT_TEST_ENV
  "ASAN_OPTIONS=abort_on_error=0:detect_leaks=1${symbolizer}"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1${symbolizer}"
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp:print_suppressions=0"
  "TSAN_OPTIONS=report_signal_unsafe=1:halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tsan.supp${symbolizer}")
if(FBSHOT_SANITIZE STREQUAL "thread")
  list(APPEND FBSHOT_TEST_ENV "FBSHOT_TEST_TSAN=1")
elseif(FBSHOT_SANITIZE MATCHES "^(address|fuzz)$")
  list(APPEND FBSHOT_TEST_ENV "FBSHOT_TEST_UBSAN=1")
endif()
# How many times slower than a plain native build this build runs the program (an emulator,
# a sanitizer's runtime, the coverage counters): every wait of an end-to-end test, a few
# seconds natively, grows by it (FBSHOT_TEST_SLOWDOWN), and so does each test's time limit.
# The end-to-end tests under Valgrind, where one start of the program can take ten seconds
# on a busy machine, wait 20 times as long as natively, and are given 5 minutes each.
set(slowdown 1)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(slowdown 4)
elseif(FBSHOT_SANITIZE STREQUAL "thread")
  set(slowdown 6)
elseif(FBSHOT_SANITIZE)
  set(slowdown 3)
elseif(FBSHOT_COVERAGE)
  set(slowdown 2)
endif()
# In the coverage build libgcov's own complaints go to a file of their own, not to the stderr
# that tests compare; the end-to-end tests end a program that does not end by itself with
# SIGABRT, on which it writes its counters (FBSHOT_TEST_COVERAGE); every test needs the
# counters zeroed first, and counts before the check of untaken branches (coverage.cmake).
if(FBSHOT_COVERAGE)
  list(APPEND FBSHOT_TEST_ENV "GCOV_ERROR_FILE=${CMAKE_BINARY_DIR}/coverage-errors.txt"
    "FBSHOT_TEST_COVERAGE=1")
  set(coverage_fixture FIXTURES_REQUIRED coverage_counters FIXTURES_SETUP coverage_counted)
endif()
