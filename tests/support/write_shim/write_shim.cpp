// The write shim's calls, preloaded into the program by the end-to-end tests: write(2),
// read(2), poll(2), open(2) and syscall(2), each passed through the tools that stand in its
// way, then made as asked. The tools are each in a source of their own: the log and short
// writes of stdout (write_log.cpp), failing writes, reads and waits for room
// (failing_calls.cpp), failing opens of /dev/null (failing_opens.cpp), and the pause that
// decides where a SIGUSR1 handler runs (pause.cpp).
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "write_shim.h"

namespace write_shim {

namespace {

// FBSHOT_WRITE_SHIM_KEEP: the settings and the library stay in the environment. Under
// Valgrind each launcher on the way to the program (its shell script, valgrind.bin) loads the
// library too, and must leave them for the program; none of them writes what a setting names.
bool keep_environment = false;

SyscallFunction found_syscall = nullptr;

}  // namespace

SyscallFunction real_syscall()
{
    if (found_syscall == nullptr)
        found_syscall = reinterpret_cast<SyscallFunction>(dlsym(RTLD_NEXT, "syscall"));
    return found_syscall;
}

ssize_t raw_write(int fd, const void* text, size_t size)
{
    return real_syscall()(SYS_write, fd, text, size);
}

void take_out(const char* name)
{
    if (!keep_environment)
        unsetenv(name);
}

}  // namespace write_shim

using namespace write_shim;

#define SHIM_CALL extern "C" __attribute__((visibility("default")))

using PollFunction = int (*)(struct pollfd*, nfds_t, int);
// The C library's poll(2) (a sanitizer's interceptor in front of it), looked up when the
// library is loaded: the program's signal handler waits for room in stdout too.
static PollFunction real_poll = nullptr;

// Reads every setting when the library is loaded, before the program runs, and takes them and
// the library itself out of the environment (but with FBSHOT_WRITE_SHIM_KEEP), so that no
// program it starts (a sanitizer's symbolizer) loads it too.
__attribute__((constructor)) static void read_settings()
{
    keep_environment = getenv("FBSHOT_WRITE_SHIM_KEEP") != nullptr;
    real_syscall();
    real_poll = reinterpret_cast<PollFunction>(dlsym(RTLD_NEXT, "poll"));
    read_write_log_settings();
    read_failing_call_settings();
    read_failing_open_settings();
    read_pause_settings();
    take_out("LD_PRELOAD");
}

// The program's write: to stdout at most the bytes the short writes allow, logged; any other
// descriptor as asked. Errors are the system call's own, in errno.
SHIM_CALL ssize_t write(int fd, const void* data, size_t size)
{
    pause_before_write(fd, data, size);
    if (fd != STDOUT_FILENO)
        return raw_write(fd, data, size);
    ssize_t failed = 0;
    int error = 0;
    if (write_fails_now(&failed, &error)) {
        log_write(size, failed);
        if (failed < 0)
            errno = error;
        return failed;
    }
    ssize_t taken = raw_write(fd, data, bytes_taken(size));
    log_write(size, taken);
    let_held_write_go();
    return taken;
}

// The program's syscall(2), passed on as asked; a futex wait lets a held write go first.
// The arguments are taken as the C library's own takes them: six words, whatever the call.
SHIM_CALL long syscall(long number, ...)
{
    va_list args;
    va_start(args, number);
    long word[6];
    for (long& value : word)
        value = va_arg(args, long);
    va_end(args);
    if (number == SYS_futex && (static_cast<int>(word[1]) & FUTEX_CMD_MASK) == FUTEX_WAIT)
        let_held_write_go();
    return real_syscall()(number, word[0], word[1], word[2], word[3], word[4], word[5]);
}

// The program's read: of stdin as asked, but for the one read that is to fail, which fails
// and reads nothing, and the one that the pause names, paused first; any other descriptor as
// asked.
SHIM_CALL ssize_t read(int fd, void* data, size_t size)
{
    if (fd == STDIN_FILENO) {
        pause_before_read();
        int error = 0;
        if (read_fails_now(&error)) {
            errno = error;
            return -1;
        }
    }
    return real_syscall()(SYS_read, fd, data, size);
}

// The program's poll: a wait for room in stdout alone (one descriptor, stdout, POLLOUT) fails
// once with EINTR as FBSHOT_ROOM_POLL_EINTR says; any other poll is the C library's own, as
// asked.
// glibc's fortified declaration marks fds write-only, which g++ takes as unread data here; poll
// reads the descriptors and events it is given.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
SHIM_CALL int poll(struct pollfd* fds, nfds_t count, int timeout)
{
    if (count == 1 && fds[0].fd == STDOUT_FILENO && (fds[0].events & POLLOUT) != 0
        && room_poll_fails_now()) {
        errno = EINTR;
        return -1;
    }
    return real_poll(fds, count, timeout);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The program's open: of /dev/null failing as FBSHOT_DEV_NULL_FAIL says; any other path, and
// /dev/null once the failures are spent, opened as asked.
SHIM_CALL int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    int error = 0;
    if (open_fails_now(path, &error)) {
        errno = error;
        return -1;
    }
    return static_cast<int>(real_syscall()(SYS_openat, static_cast<long>(AT_FDCWD), path,
                                           static_cast<long>(flags), static_cast<long>(mode)));
}
