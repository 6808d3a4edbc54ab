# What the end-to-end tests run and preload beside the program: its no-thread twin and the
# write shim.

# The program as it would be if thread creation failed: pthread_create is wrapped at link time.
add_executable(test_fbshot_no_thread
  ${CMAKE_SOURCE_DIR}/${FBSHOT_DIR}/test_fbshot.cpp
  support/no_thread.cpp)
target_compile_options(test_fbshot_no_thread PRIVATE -fno-exceptions)
target_link_libraries(test_fbshot_no_thread PRIVATE fbshot_console)
target_link_options(test_fbshot_no_thread PRIVATE -Wl,--wrap=pthread_create)

# A write(2), read(2) and open(2) that the end-to-end tests preload into the program: it logs
# the writes to stdout and can make them short, fail one once, fail opens of /dev/null, or
# pause a call while a chosen thread takes SIGUSR1, each tool a source of its own. Only its
# calls are exported. Without the sanitizers' instrumentation, whose runtime only the program
# has.
add_library(write_shim MODULE support/write_shim/write_shim.cpp support/write_shim/write_log.cpp
  support/write_shim/failing_calls.cpp support/write_shim/failing_opens.cpp
  support/write_shim/pause.cpp support/write_shim/held_descriptors.cpp)
target_link_libraries(write_shim PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(write_shim PROPERTIES CXX_VISIBILITY_PRESET hidden)
if(FBSHOT_SANITIZE)
  target_compile_options(write_shim PRIVATE -fno-sanitize=all)
  target_link_options(write_shim PRIVATE -fno-sanitize=all)
endif()
