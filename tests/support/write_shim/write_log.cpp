// The write shim's log and short writes: with FBSHOT_WRITE_LOG=PATH each write to stdout is
// logged as a line, the bytes asked, then those taken; with FBSHOT_SHORT_WRITES=N a write to
// stdout takes at most N bytes, as a slow device would.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "write_shim.h"

namespace write_shim {

namespace {

// Bytes a write to stdout may take at most; 0 takes all.
size_t most_taken = 0;
// Where each write to stdout is logged (FBSHOT_WRITE_LOG), or -1.
int log_fd = -1;

// Appends value in decimal to line at *length.
void append_number(char* line, size_t* length, unsigned long value)
{
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        line[(*length)++] = digits[--count];
}

}  // namespace

// Reads the log and short-write settings. A log that cannot be opened is not kept; a value of
// FBSHOT_SHORT_WRITES that is not a number above 0 takes all.
void read_write_log_settings()
{
    const char* most = getenv("FBSHOT_SHORT_WRITES");
    if (most != nullptr)
        most_taken = strtoul(most, nullptr, 10);
    const char* path = getenv("FBSHOT_WRITE_LOG");
    if (path != nullptr && path[0] != '\0') {
        int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            // Clear of the standard descriptors, should one of them be closed.
            log_fd = fcntl(fd, F_DUPFD_CLOEXEC, 10);
            close(fd);
        }
    }
    take_out("FBSHOT_SHORT_WRITES");
    take_out("FBSHOT_WRITE_LOG");
}

size_t bytes_taken(size_t asked)
{
    return most_taken > 0 && asked > most_taken ? most_taken : asked;
}

// Appends "asked taken\n" to the log, if there is one: the bytes a write to stdout asked to
// write, and those it wrote (-1 on error). Async-signal-safe, as the program writes from a
// signal handler too; a failed log write is ignored, and errno kept.
void log_write(size_t asked, ssize_t taken)
{
    if (log_fd < 0)
        return;
    int saved_errno = errno;
    char line[64];
    size_t length = 0;
    append_number(line, &length, asked);
    line[length++] = ' ';
    if (taken < 0) {
        line[length++] = '-';
        taken = 1;
    }
    append_number(line, &length, static_cast<unsigned long>(taken));
    line[length++] = '\n';
    ssize_t ignored = raw_write(log_fd, line, length);
    (void)ignored;
    errno = saved_errno;
}

}  // namespace write_shim
