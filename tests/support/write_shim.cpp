// A write(2) preloaded into the program by the end-to-end tests: it logs each write to stdout,
// and with FBSHOT_SHORT_WRITES=N it takes at most N bytes of each, as a slow device would.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Bytes a write to stdout may take at most; 0 takes all.
size_t most_taken = 0;
// Where each write to stdout is logged (FBSHOT_WRITE_LOG), or -1.
int log_fd = -1;

// Writes text of length size with the system call itself, not through this write.
ssize_t raw_write(int fd, const void* text, size_t size)
{
    return syscall(SYS_write, fd, text, size);
}

// Reads the settings when the library is loaded, before the program runs, and takes them and
// itself out of the environment, so that no program it starts (a sanitizer's symbolizer)
// loads it too. A log that cannot be opened is not kept; a value of FBSHOT_SHORT_WRITES that
// is not a number above 0 takes all.
__attribute__((constructor)) void read_settings()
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
    unsetenv("FBSHOT_SHORT_WRITES");
    unsetenv("FBSHOT_WRITE_LOG");
    unsetenv("LD_PRELOAD");
}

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

// Appends "asked taken\n" to the log: the bytes a write to stdout asked to write, and those
// it wrote (-1 on error). Async-signal-safe, as the program writes from a signal handler too;
// a failed log write is ignored.
void log_write(size_t asked, ssize_t taken)
{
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
}

}  // namespace

// The program's write: to stdout at most most_taken bytes, logged; any other descriptor as
// asked. Errors are the system call's own, in errno.
extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    if (fd != STDOUT_FILENO)
        return raw_write(fd, data, size);
    size_t asked = size;
    if (most_taken > 0 && size > most_taken)
        size = most_taken;
    ssize_t taken = raw_write(fd, data, size);
    if (log_fd >= 0) {
        int saved_errno = errno;
        log_write(asked, taken);
        errno = saved_errno;
    }
    return taken;
}
