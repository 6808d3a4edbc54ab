# The program built again in libraries mode with tests off, as for a device, on the
# stand-ins' shared library: it must load the library, define none of the platform's symbols
# itself and pass the same end-to-end suite. The nested build takes this build's compiler and
# flags. The no-thread twin is a test build (pthread_create wrapped at link time) that a build
# with tests off has not, so this build's serves. Not in the fuzz build: the address build
# has its sanitizers; nor in the coverage build, which counts the same code run by the
# end-to-end tests; nor where FBSHOT_TEST_LIBRARIES is off (the host build: the quick loop).
# Label libraries.
set(libraries_checked OFF)
if(FBSHOT_PLATFORM STREQUAL "stand-ins" AND NOT FBSHOT_SANITIZE STREQUAL "fuzz"
   AND NOT FBSHOT_COVERAGE)
  set(libraries_checked ON)
endif()
if(libraries_checked AND FBSHOT_TEST_LIBRARIES)
  set(libraries_build ${CMAKE_CURRENT_BINARY_DIR}/libraries)
  set(configure_args
    --fresh -S ${CMAKE_SOURCE_DIR} -B ${libraries_build}
    -G ${CMAKE_GENERATOR} -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
    -DFBSHOT_WERROR=${FBSHOT_WERROR} -DFBSHOT_SANITIZE=${FBSHOT_SANITIZE}
    -DFBSHOT_PLATFORM=libraries -DFBSHOT_PLATFORM_LIBRARIES=$<TARGET_FILE:fbshot_stand_ins>
    -DFBSHOT_TESTS=OFF)
  if(CMAKE_BUILD_TYPE)
    string(TOUPPER ${CMAKE_BUILD_TYPE} type)
    list(APPEND configure_args "-DCMAKE_CXX_FLAGS_${type}=${CMAKE_CXX_FLAGS_${type}}")
  endif()
  if(CMAKE_TOOLCHAIN_FILE)
    list(APPEND configure_args -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
  endif()
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    list(APPEND configure_args "-DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)

  add_test(NAME libraries.configure COMMAND ${CMAKE_COMMAND} ${configure_args})
  set_tests_properties(libraries.configure PROPERTIES LABELS libraries TIMEOUT 120
    FIXTURES_SETUP libraries_configured)
  add_test(NAME libraries.build
    COMMAND ${CMAKE_COMMAND} --build ${libraries_build} --parallel ${cores})
  set_tests_properties(libraries.build PROPERTIES LABELS libraries TIMEOUT 300
    FIXTURES_REQUIRED libraries_configured FIXTURES_SETUP libraries_built)

  add_test(NAME libraries.boundary
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/device/check_library_boundary.py
      ${CMAKE_READELF} ${CMAKE_NM} ${libraries_build}/test_fbshot
      $<TARGET_FILE:fbshot_stand_ins>)
  set_tests_properties(libraries.boundary PROPERTIES LABELS libraries TIMEOUT 120
    FIXTURES_REQUIRED libraries_built)
  add_e2e_tests(libraries. libraries ${libraries_build}/test_fbshot
    $<TARGET_FILE:test_fbshot_no_thread> FIXTURES_REQUIRED libraries_built)
endif()
