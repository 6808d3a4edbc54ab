// The console's input side: whole lines from a file descriptor, and the SIGUSR1 stop request.
#ifndef CONSOLE_INPUT_H
#define CONSOLE_INPUT_H

#include <cstddef>

// Reads lines from fd through a buffer of its own; the console is the fd's only reader.
struct LineReader {
    int fd;
    bool ended;
    size_t pos;
    size_t len;
    char stash[4096];
};

enum LineResult {
    LINE_READ,      // a whole line, its line feed removed
    LINE_TOO_LONG,  // a line that did not fit, consumed through its line feed
    LINE_END,       // end of input, or a read error: nothing more will be read
    LINE_STOPPED,   // SIGUSR1 asked the console to end
};

void line_reader_init(LineReader* reader, int fd);

// Reads the next line into line (size bytes, zero-terminated). A line of up to size - 1
// characters is stored whole; a longer one is consumed and yields LINE_TOO_LONG. A last
// line without a line feed counts as a line. Waits without spinning; an interrupted
// read is retried unless the console was asked to stop.
LineResult read_line(LineReader* reader, char* line, size_t size);

// Installs sigusr1_handler, lets SIGUSR1 reach the calling thread and keeps SIGPIPE from
// it. When the wake-up pipe cannot be made, a stop still ends a wait for input, within
// the poll's interruption.
void console_stop_install();

// True once SIGUSR1 has asked the console to end.
bool console_stop_requested();

// Readable once SIGUSR1 has asked the console to end; -1 when there is none.
int console_stop_fd();

// Returns once SIGUSR1 has asked the console to end; until then waits without using CPU.
void console_wait_for_stop();

// Writes all of data to stdout, through interruptions, short writes and a non-blocking
// descriptor (it then waits in poll(2)); async-signal-safe. Gives up silently when stdout
// fails for good; when its reader has gone (EPIPE), out_gone is true from then on and
// nothing more is written.
void write_all(const char* data, size_t size);
bool out_gone();

// Stdout's side of the SIGUSR1 line: while output is held in the buffer, or being written,
// the handler leaves its line for console_output_written to write after that output, so
// that the line never lands inside another.
void console_output_held();
void console_output_written();

#endif
