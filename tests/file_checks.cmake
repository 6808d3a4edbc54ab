# Checks that read files as they stand: shellcheck, cppcheck, the docs' claims, Android.mk, the
# model's fingerprints, and the calls that the program's signal handlers reach. Most only in the
# native builds without sanitizers or coverage (the host, clang and lint workflows run them): the
# others would check the same files again; the handlers' calls in the arm build too.

# Written at the end of the root's CMakeLists.txt to program_targets.txt: the sources and
# libraries of each target there and the CMAKE_CXX_FLAGS variables of each build type, as the
# project leaves them and as the cache holds them. device.android_mk, model.fingerprints and
# analysis.handler_calls read which sources make the program from it.
function(fbshot_write_program_targets)
  get_property(root_targets DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  set(records "")
  foreach(target IN LISTS root_targets)
    foreach(property IN ITEMS SOURCE_DIR SOURCES LINK_LIBRARIES)
      string(APPEND records "${target} ${property} $<TARGET_PROPERTY:${target},${property}>\n")
    endforeach()
  endforeach()
  string(APPEND records "CMAKE_BUILD_TYPE ${CMAKE_BUILD_TYPE}\n")
  foreach(suffix "" _DEBUG _RELEASE _RELWITHDEBINFO _MINSIZEREL)
    string(APPEND records "CMAKE_CXX_FLAGS${suffix} ${CMAKE_CXX_FLAGS${suffix}}\n"
                          "CACHE CMAKE_CXX_FLAGS${suffix} $CACHE{CMAKE_CXX_FLAGS${suffix}}\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/tests/program_targets.txt CONTENT "${records}")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL fbshot_write_program_targets)

# Every call that a signal handler of the program can reach in the built program is
# async-signal-safe (analysis/handler_calls.py, which finds the handlers in the sources with
# libclang, as compile_commands.json compiles them, and follows their calls in the object code;
# it lists them). In the native builds and the arm build, whose object code is the device's
# kind: a branch on the architecture is read as each compiles it. About two seconds.
if(NOT FBSHOT_SANITIZE AND NOT FBSHOT_COVERAGE)
  # GNU objdump's listing: the clang build's CMAKE_OBJDUMP is llvm-objdump, whose differs.
  set(cross "")
  if(CMAKE_CROSSCOMPILING)
    set(cross --objdump ${CMAKE_OBJDUMP} --clang-target ${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  add_test(NAME analysis.handler_calls
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/analysis/handler_calls.py
      ${cross} $<TARGET_FILE:test_fbshot> ${CMAKE_BINARY_DIR}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  # Parsing with libclang takes seconds: it starts early (COST), as the checks below do.
  set_tests_properties(analysis.handler_calls PROPERTIES LABELS analysis TIMEOUT 60 COST 500
    SKIP_RETURN_CODE 77)
endif()
# The check's reading of the sources against each way to install a handler or call futex(2)
# (analysis/test_handler_calls.py on analysis/handler_plants.cpp): the same in every build, so
# in the native builds alone (host and clang workflows). About a second.
if(NOT CMAKE_CROSSCOMPILING AND NOT FBSHOT_SANITIZE AND NOT FBSHOT_COVERAGE)
  add_test(NAME analysis.handler_calls_plants
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/analysis/test_handler_calls.py
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(analysis.handler_calls_plants PROPERTIES LABELS analysis TIMEOUT 60
    COST 500)
endif()

# The project's shell scripts clean under shellcheck, with the settings of .shellcheckrc; the
# scripts are found when the test runs. Skipped, saying why, where shellcheck is not installed.
if(NOT CMAKE_CROSSCOMPILING AND NOT FBSHOT_SANITIZE AND NOT FBSHOT_COVERAGE)
  add_test(NAME scripts.shellcheck
    COMMAND sh -c "command -v shellcheck >/dev/null || { echo 'shellcheck is not installed (scripts/test.sh --install-only host installs it)'; exit 77; }; exec shellcheck scripts/*.sh .ci/run"
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(scripts.shellcheck PROPERTIES LABELS scripts TIMEOUT 120
    SKIP_RETURN_CODE 77)

  # The program's own sources clean under cppcheck (warnings, also those it is unsure of,
  # performance and portability), which reads the program's and the platform's headers and
  # knows the POSIX calls; the sources are found when the test runs. A false finding is
  # suppressed where it stands, by a cppcheck-suppress comment with its reason. Takes well
  # under a second. Skipped, saying why, where cppcheck is not installed.
  add_test(NAME lint.cppcheck
    COMMAND sh -c "command -v cppcheck >/dev/null || { echo 'cppcheck is not installed (scripts/test.sh --install-only host installs it)'; exit 77; }; exec cppcheck \"$@\" ${FBSHOT_DIR}/*.cpp"
      cppcheck --enable=warning,performance,portability --inconclusive --std=c++17
      --library=posix --inline-suppr --error-exitcode=1 --quiet -I platform -I ${FBSHOT_DIR}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(lint.cppcheck PROPERTIES LABELS lint TIMEOUT 60 SKIP_RETURN_CODE 77)

  # The docs' concrete claims hold: the repository paths, test names, labels, workflows,
  # scripts' options and variables that README.md and docs/*.md name
  # (tests/docs/check_claims.py says each rule).
  # It compares test names with this build's and with the CMake sources', so one native build
  # checks them all; it costs well under a second.
  add_test(NAME docs.claims
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/docs/check_claims.py
      ${CMAKE_CTEST_COMMAND} ${CMAKE_BINARY_DIR})
  set_tests_properties(docs.claims PROPERTIES LABELS docs TIMEOUT 60)
  # Each figure the docs take from the program (cap's defaults, the longest line, the waits'
  # intervals) against the constant it comes from, and stated once (docs/check_figures.py).
  add_test(NAME docs.figures
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/docs/check_figures.py)
  set_tests_properties(docs.figures PROPERTIES LABELS docs TIMEOUT 60)

  # The benchmark's stdio loop writes the program's bytes for every kind of line
  # (scripts/same-bytes.sh), so that a loop gone stale is red here, not only in scripts/bench.sh.
  set(loop_start ${CMAKE_CURRENT_BINARY_DIR}/readme_start.inc)
  add_custom_command(OUTPUT ${loop_start}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/same-bytes.sh start-literal ${loop_start}
    DEPENDS ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/scripts/readme-session.sh
      ${CMAKE_SOURCE_DIR}/scripts/same-bytes.sh)
  add_executable(stdio_loop bench/stdio_loop.cpp ${loop_start})
  target_include_directories(stdio_loop PRIVATE ${CMAKE_CURRENT_BINARY_DIR}
    ${CMAKE_SOURCE_DIR}/${FBSHOT_DIR})
  add_test(NAME scripts.bench_same_bytes
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/same-bytes.sh check $<TARGET_FILE:test_fbshot>
      $<TARGET_FILE:stdio_loop>)
  set_tests_properties(scripts.bench_same_bytes PROPERTIES LABELS scripts TIMEOUT 60)

  # The device's Android.mk builds what CMake builds of the program: each source with the same
  # flags, definitions, include folders and standard, as make reads the Android.mk with a stub
  # of the make build's own files under each build variant (device/check_android_mk.py). It
  # reads each source's compile command from compile_commands.json (CMAKE_EXPORT_COMPILE_COMMANDS,
  # on in the host preset), and program_targets.txt (above). Skipped, saying why, where make is
  # not installed.
  add_test(NAME device.android_mk
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/device/check_android_mk.py
      ${CMAKE_CURRENT_BINARY_DIR}/program_targets.txt ${CMAKE_BINARY_DIR}/compile_commands.json
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(device.android_mk PROPERTIES LABELS device TIMEOUT 60 SKIP_RETURN_CODE 77)

  # The hand-over's model against the code (model/fingerprints.py): each function it mirrors
  # has the fingerprint it records, and each other that uses the shared state or a mirrored
  # function is left out with its reason. Parses the program's translation units with
  # libclang (Debian's python3-clang) as this build's compile_commands.json compiles them;
  # about a second.
  add_test(NAME model.fingerprints
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/model/fingerprints.py
      --build ${CMAKE_BINARY_DIR})
  set_tests_properties(model.fingerprints PROPERTIES LABELS model TIMEOUT 60 COST 500)
endif()
