# The model of the stdout hand-over (model/handover.pml), checked exhaustively with SPIN in the
# model workflow: the faithful model must hold every property, and SPIN must find a
# counterexample for each slip switched on in it. Its runs go side by side, as many as
# CTEST_PARALLEL_LEVEL says (else one per core), as clang-tidy's do. Skipped, saying why,
# where spin or a C compiler is missing.
if(FBSHOT_MODEL)
  add_test(NAME model.handover
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/model/check_model.py)
  set_tests_properties(model.handover PROPERTIES LABELS model TIMEOUT 900
    SKIP_RETURN_CODE 77)
endif()
