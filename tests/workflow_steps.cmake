# The workflows' steps beside their tests: the check of the skips after them, and the target
# that the lint and model builds build.

# The step after each workflow's tests: what its tests skipped, wholly or in some subtests,
# and why, as its JUnit file says, is what skips_expected.txt expects of the workflow that
# FBSHOT_WORKFLOW names (skips_expected.py); each workflow's configure preset sets it. Each
# block's cause must hold in this build's cache.
set(FBSHOT_WORKFLOW "" CACHE STRING "The workflow of this build, whose expected skips skips_checked compares")
add_custom_target(skips_checked
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/skips_expected.py
    ${CMAKE_CURRENT_SOURCE_DIR}/skips_expected.txt "${FBSHOT_WORKFLOW}" ${CMAKE_BINARY_DIR}/junit.xml
    ${CMAKE_BINARY_DIR}/CMakeCache.txt
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} VERBATIM)

# The lint and model workflows build nothing of their own: their tests read the sources (and
# the compile commands) as they stand. This target is what their build step builds.
add_custom_target(checks_ready)
