// SIGUSR1 ends the console: the handler reports the signal and raises a stop request that
// the console thread sees in its wait for input and between commands.
#ifndef CONSOLE_SIGNAL_H
#define CONSOLE_SIGNAL_H

// Reports the signal at a line boundary and asks the console to end; async-signal-safe.
void sigusr1_handler(int signo);

// Installs sigusr1_handler, lets SIGUSR1 reach the calling thread and keeps SIGPIPE from
// it. When the wake-up pipe cannot be made (no descriptors left), console_stop_fd is -1 and
// the waits look at the stop flag every 100 ms instead: a stop ends them within that.
// Called once, by the console thread.
void console_stop_install();

// True once SIGUSR1 has asked the console to end.
bool console_stop_requested();

// Readable once SIGUSR1 has asked the console to end; -1 when there is none.
int console_stop_fd();

// Returns once SIGUSR1 has asked the console to end; until then waits without using CPU
// (looking every 100 ms where poll(2) cannot wait).
void console_wait_for_stop();

// Called when the console has ended at the end of input: a later SIGUSR1, which a thread
// that a camera library started may still take, is not reported, as no console is left to end.
void console_stop_retire();

#endif
