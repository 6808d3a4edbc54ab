# Fuzz targets. In the fuzz build they run under libFuzzer for a bounded time; in every
# build they replay their committed corpus, crash inputs found earlier included.
set(FBSHOT_FUZZ_SECONDS "" CACHE STRING "Seconds each fuzz target runs in the fuzz build (10 when empty)")
set(fuzz_seconds ${FBSHOT_FUZZ_SECONDS})
if(NOT fuzz_seconds)
  set(fuzz_seconds 10)
endif()
foreach(target console number)
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${target})
  add_executable(${target}_fuzz fuzz/${target}_fuzz.cpp)
  target_link_libraries(${target}_fuzz PRIVATE fbshot_console)
  if(FBSHOT_SANITIZE STREQUAL "fuzz")
    target_link_options(${target}_fuzz PRIVATE -fsanitize=fuzzer)
    add_test(NAME fuzz.${target}.replay COMMAND ${target}_fuzz -runs=0 ${corpus})
    set(found ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${target}-found)
    file(MAKE_DIRECTORY ${found})
    add_test(NAME fuzz.${target}.run
      COMMAND ${target}_fuzz -max_total_time=${fuzz_seconds} -print_final_stats=1
        -dict=${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${target}.dict
        -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/fuzz/${target}-crash- ${found} ${corpus})
    math(EXPR limit "${fuzz_seconds} + 120")
    set_tests_properties(fuzz.${target}.run PROPERTIES LABELS fuzz TIMEOUT ${limit}
      ENVIRONMENT "${FBSHOT_TEST_ENV}" DEPENDS fuzz.${target}.replay)
  else()
    target_sources(${target}_fuzz PRIVATE fuzz/replay_main.cpp)
    # 32-bit builds see the host's 64-bit inode numbers only with 64-bit file calls.
    target_compile_definitions(${target}_fuzz PRIVATE _FILE_OFFSET_BITS=64)
    add_test(NAME fuzz.${target}.replay COMMAND ${target}_fuzz ${corpus})
  endif()
  math(EXPR limit "30 * ${slowdown}")
  set_tests_properties(fuzz.${target}.replay PROPERTIES LABELS fuzz TIMEOUT ${limit}
    ENVIRONMENT "${FBSHOT_TEST_ENV}")
endforeach()
