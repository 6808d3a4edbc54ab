# The coverage build: every test included before this file counts, from zeroed counters. The
# program's processes write theirs every 200 ms and before an abort as well as at exit
# (support/coverage_dump.cpp), so that runs ended by a signal count too. The coverage_report
# target (the coverage workflow's last step) then prints the line and branch coverage of each of
# the program's own sources, and the lines that no test reaches, and writes the same as HTML
# pages, one per source with its lines marked, to coverage-html/index.html in the build folder.
# Paths are shown relative to the program's folder. Nothing fails on its figures; but the test
# coverage.branches, which runs once every other test has (they are the setup of its fixture),
# fails when the branches that no test takes, or the functions that no test calls, differ from
# those listed with their reasons in coverage_untaken.txt, and says which.
if(FBSHOT_COVERAGE)
  target_sources(test_fbshot PRIVATE support/coverage_dump.cpp)
  target_sources(test_fbshot_no_thread PRIVATE support/coverage_dump.cpp)
  add_test(NAME coverage.zero_counters
    COMMAND find ${CMAKE_BINARY_DIR} -name *.gcda -delete -o -name coverage-errors.txt -delete)
  set_tests_properties(coverage.zero_counters PROPERTIES LABELS coverage TIMEOUT 60
    FIXTURES_SETUP coverage_counters)
  get_property(counted DIRECTORY PROPERTY TESTS)
  list(REMOVE_ITEM counted coverage.zero_counters)
  set_property(TEST ${counted} APPEND PROPERTY FIXTURES_REQUIRED coverage_counters)
  set_property(TEST ${counted} APPEND PROPERTY FIXTURES_SETUP coverage_counted)

  find_program(FBSHOT_GCOVR gcovr REQUIRED)
  set(program_dir ${CMAKE_SOURCE_DIR}/${FBSHOT_DIR})
  set(coverage_json ${CMAKE_BINARY_DIR}/coverage.json)
  set(coverage_html ${CMAKE_BINARY_DIR}/coverage-html)
  set(gcovr ${FBSHOT_GCOVR} --root ${program_dir} --filter ${program_dir}/)
  # Branches on lines without code, and those that only an exception would take, are left out;
  # nothing else is: gcovr's exclusion markers are ignored (and coverage.branches refuses them).
  set(gcovr_counts ${gcovr} --object-directory ${CMAKE_BINARY_DIR}
    --exclude-unreachable-branches --exclude-throw-branches --no-markers)
  add_test(NAME coverage.branches
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/coverage_untaken.py
      ${CMAKE_CURRENT_SOURCE_DIR}/coverage_untaken.txt ${program_dir}
      ${CMAKE_BINARY_DIR}/coverage-branches.json ${CMAKE_BINARY_DIR}/coverage-errors.txt
      -- ${gcovr_counts} --json ${CMAKE_BINARY_DIR}/coverage-branches.json
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(coverage.branches PROPERTIES LABELS coverage TIMEOUT 120
    FIXTURES_REQUIRED coverage_counted)
  add_custom_target(coverage_report
    COMMAND ${gcovr_counts} --json ${coverage_json}
    COMMAND ${gcovr} --add-tracefile ${coverage_json} --txt
    COMMAND ${gcovr} --add-tracefile ${coverage_json} --txt --branches
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${coverage_html}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${coverage_html}
    COMMAND ${gcovr} --add-tracefile ${coverage_json} --html-details ${coverage_html}/index.html
      --html-title "test_fbshot: coverage by every test"
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/coverage_unreached.py
      ${coverage_json} ${program_dir} ${CMAKE_BINARY_DIR}/coverage-errors.txt
    COMMAND ${CMAKE_COMMAND} -E echo "HTML report: ${coverage_html}/index.html"
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} VERBATIM USES_TERMINAL)
endif()
