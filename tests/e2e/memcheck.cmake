# Memory errors that no sanitizer build shows, such as a byte read or handed to poll(2)
# before it was set: the end-to-end tables, and the tests of paths that they do not take (no
# sensor, no thread, SIGUSR1, a terminal, an unreadable stdin, a reader that leaves), run
# again with both programs under Valgrind's memcheck (memcheck.e2e.*, label memcheck; the
# memcheck workflow). None measures time, closes stderr (where Valgrind reports) or ends a
# run by abort (Valgrind's leak check would then miss what the other threads hold). Any error
# ends the program at once with status 99, which no test expects; leaks are errors too, but
# for what the program keeps alive on purpose (valgrind.supp). These tests run side by side
# like the others.
if(FBSHOT_VALGRIND)
  find_program(FBSHOT_VALGRIND_COMMAND valgrind REQUIRED)
  set(memcheck ${FBSHOT_VALGRIND_COMMAND} -q --tool=memcheck --error-exitcode=99
    --exit-on-first-error=yes --leak-check=full
    --suppressions=${CMAKE_CURRENT_SOURCE_DIR}/valgrind.supp)
  set(memcheck_tests
    "console ConsoleTest.test_rows"
    "console ConsoleTest.test_output_that_fills_the_buffer"
    "console ConsoleTest.test_no_sensor"
    "console ConsoleTest.test_no_console_thread"
    "console ConsoleTest.test_sigusr1_ends_the_console_only"
    "capture CaptureTest.test_rows"
    "bad_input BadInputTest.test_rows"
    "bad_input BadInputTest.test_stdin_that_cannot_be_read"
    "bad_input TerminalTest.test_prompt_then_ctrl_d"
    "descriptors ReaderLeavesTest.test_reader_leaves_while_the_console_waits"
    "descriptors ReaderLeavesTest.test_peer_stops_reading_a_full_non_blocking_socket"
    "descriptors ReaderLeavesTest.test_reader_leaves_while_a_command_writes"
    "descriptors ReaderLeavesTest.test_socket_never_connected"
    "descriptors FewDescriptorsTest.test_limit_of_none_while_it_waits"
    "output FailingStdoutTest.test_datagram_socket_whose_receiver_is_down"
    "output FailingStdoutTest.test_stdout_that_takes_no_writes_hangs_up")
  foreach(entry IN LISTS memcheck_tests)
    if(NOT entry IN_LIST e2e_tests)
      message(FATAL_ERROR "the memcheck list names ${entry}, which is no end-to-end test")
    endif()
    add_e2e_test(memcheck. memcheck 20 300 "${entry}" $<TARGET_FILE:test_fbshot>
      $<TARGET_FILE:test_fbshot_no_thread> "${memcheck}")
  endforeach()
endif()
