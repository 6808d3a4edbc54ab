// A write(2) preloaded into the program by the end-to-end tests: it logs each write to stdout,
// and with FBSHOT_SHORT_WRITES=N it takes at most N bytes of each, as a slow device would.
// With FBSHOT_WRITE_FAIL=N:ERROR the Nth write to stdout fails once, as an interrupted or
// full descriptor makes it; with FBSHOT_READ_EAGAIN=N a read(2) of stdin, preloaded too,
// fails once, as when another reader took the input that poll(2) reported.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Bytes a write to stdout may take at most; 0 takes all.
size_t most_taken = 0;
// Where each write to stdout is logged (FBSHOT_WRITE_LOG), or -1.
int log_fd = -1;

// FBSHOT_WRITE_FAIL: the write to stdout (counted from 1) that fails, or 0, and its errno.
unsigned long failing_write = 0;
int failing_write_errno = 0;
// FBSHOT_READ_EAGAIN: the read of stdin (counted from 1) that fails with EAGAIN, or 0.
unsigned long failing_read = 0;

// Writes text of length size with the system call itself, not through this write.
ssize_t raw_write(int fd, const void* text, size_t size)
{
    return syscall(SYS_write, fd, text, size);
}

// Reads FBSHOT_WRITE_FAIL ("N:EINTR" or "N:EAGAIN") and FBSHOT_READ_EAGAIN (N) and takes
// them out of the environment; any other value fails nothing.
void read_failure_settings()
{
    const char* write_fail = getenv("FBSHOT_WRITE_FAIL");
    if (write_fail != nullptr) {
        char* rest = nullptr;
        unsigned long number = strtoul(write_fail, &rest, 10);
        if (strcmp(rest, ":EINTR") == 0)
            failing_write_errno = EINTR;
        else if (strcmp(rest, ":EAGAIN") == 0)
            failing_write_errno = EAGAIN;
        if (failing_write_errno != 0)
            failing_write = number;
    }
    const char* read_eagain = getenv("FBSHOT_READ_EAGAIN");
    if (read_eagain != nullptr)
        failing_read = strtoul(read_eagain, nullptr, 10);
    unsetenv("FBSHOT_WRITE_FAIL");
    unsetenv("FBSHOT_READ_EAGAIN");
}

// True for the one call, counted in *calls, that the setting failing (0: none) names.
// Async-signal-safe: the program writes from a signal handler and from several threads.
bool fails_now(unsigned long* calls, unsigned long failing)
{
    return failing != 0 && __atomic_add_fetch(calls, 1, __ATOMIC_SEQ_CST) == failing;
}

unsigned long writes_to_stdout = 0;
unsigned long reads_of_stdin = 0;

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
    read_failure_settings();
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
    if (fails_now(&writes_to_stdout, failing_write)) {
        if (log_fd >= 0)
            log_write(asked, -1);
        errno = failing_write_errno;
        return -1;
    }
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

// The program's read: of stdin as asked, but for the one read that FBSHOT_READ_EAGAIN names,
// which fails with EAGAIN and reads nothing; any other descriptor as asked.
extern "C" ssize_t read(int fd, void* data, size_t size)
{
    if (fd == STDIN_FILENO && fails_now(&reads_of_stdin, failing_read)) {
        errno = EAGAIN;
        return -1;
    }
    return syscall(SYS_read, fd, data, size);
}
