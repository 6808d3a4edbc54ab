// The console's line reader: whole lines from a file descriptor, read with read(2).
#ifndef LINE_READER_H
#define LINE_READER_H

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
    LINE_END,       // end of input, a read error, or an fd that cannot be read: no more
    LINE_STOPPED,   // SIGUSR1 asked the console to end
};

void line_reader_init(LineReader* reader, int fd);

// Reads the next line into line (size bytes, zero-terminated). A line of up to size - 1
// characters is stored whole; a longer one is consumed and yields LINE_TOO_LONG. A last
// line without a line feed counts as a line. All output is out before each wait, which
// uses no CPU (without the wake-up pipe it wakes every 100 ms to look for a stop); an
// interrupted read is retried unless the console was asked to stop. The wait is a poll(2)
// (a select(2) where poll cannot wait, the descriptor limit lowered below what it watches),
// then one read(2): a blocking fd that another reader shares can leave it in that read.
LineResult read_line(LineReader* reader, char* line, size_t size);

#endif
