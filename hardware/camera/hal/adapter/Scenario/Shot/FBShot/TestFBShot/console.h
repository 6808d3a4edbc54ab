// The console: the thread that prompts, reads a line, splits it and dispatches it.
#ifndef CONSOLE_H
#define CONSOLE_H

// How console_run ended.
enum ConsoleEnd {
    CONSOLE_END_OF_INPUT,  // end of input, a read error, or a stdout whose reader has gone
    CONSOLE_EXITED,        // the exit command, after one more prompt
    CONSOLE_STOPPED,       // SIGUSR1
};

// Serves in_fd: prompt, read, split, dispatch, until one of the ends above. All its output
// is out when it returns; lines_run counts the lines it handled.
ConsoleEnd console_run(int in_fd, int* lines_run);

// The console thread's entry: runs the console on stdin. The end of input ends the test as
// exit does; after exit it waits for the end of the process, or for SIGUSR1, which ends only
// this thread.
void* command_loop_thread(void* arg);

// Called by the main thread once the console has exited or met the end of input and the
// sensor is stopped: returns once the console's last output, and a SIGUSR1 line handed over
// by then, is written (or stdout's reader has gone), so that the end of the process cuts
// none of it. A handler that has not handed its line over by then, even one under way,
// writes nothing. Waits without using CPU.
void console_wait_for_output();

#endif
