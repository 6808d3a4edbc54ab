# The lint workflow: the program's own sources clean under clang-tidy, each compiled as the
# build's compile_commands.json says, with the checks of the program's .clang-tidy. A false
# finding is suppressed where it stands, by a NOLINT comment with its reason. Skipped, saying
# why, where clang-tidy is not installed.
if(FBSHOT_LINT)
  add_test(NAME lint.clang_tidy
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/lint/clang_tidy.py
      ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}/${FBSHOT_DIR})
  set_tests_properties(lint.clang_tidy PROPERTIES LABELS lint TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
