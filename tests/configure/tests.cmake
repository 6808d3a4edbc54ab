# Checks of the configure step: settings that cannot build stop it, saying what to set.

# An empty list of libraries stops the configure step with the message that says what to set;
# so does a list of empty entries and blanks (configure.libraries_*, label configure). These
# run in each build that checks libraries mode (libraries_checked, device/libraries.cmake),
# the nested build run or not, as they cost a second.
if(libraries_checked)
  foreach(case IN ITEMS empty blanks)
    if(case STREQUAL "empty")
      set(value "")
    else()
      set(value " ; ;")
    endif()
    add_test(NAME configure.libraries_${case}_list_stops
      COMMAND ${CMAKE_COMMAND} --fresh -S ${CMAKE_SOURCE_DIR}
        -B ${CMAKE_CURRENT_BINARY_DIR}/libraries-${case}
        -DFBSHOT_PLATFORM=libraries "-DFBSHOT_PLATFORM_LIBRARIES=${value}")
    set_tests_properties(configure.libraries_${case}_list_stops PROPERTIES
      LABELS configure TIMEOUT 60 PASS_REGULAR_EXPRESSION
        "FBSHOT_PLATFORM is libraries but FBSHOT_PLATFORM_LIBRARIES is empty: set it")
  endforeach()
endif()

# A sanitizer build with no symbolizer to be found stops at its configure step with one line:
# configured again with a clang++ that is a wrapper script alone in a folder.
if(FBSHOT_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  string(REGEX MATCH "^[0-9]+" clang_major "${CMAKE_CXX_COMPILER_VERSION}")
  add_test(NAME configure.no_symbolizer_stops_configure
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/configure/symbolizer_missing.py
      ${CMAKE_COMMAND} ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/no-symbolizer
      ${CMAKE_CXX_COMPILER} ${clang_major} ${FBSHOT_SANITIZE})
  set_tests_properties(configure.no_symbolizer_stops_configure PROPERTIES
    LABELS configure TIMEOUT 120)
endif()
