// SIGUSR1 ends the console: the handler hands its line to stdout and raises a stop flag and a
// wake-up byte, and the console thread ends itself when it sees them.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "console_output.h"
#include "console_signal.h"
#include "program_texts.h"

namespace {

static_assert(ATOMIC_INT_LOCK_FREE == 2, "the flags must be lock-free in a handler");
std::atomic<int> stop_flag{0};
int wake_read_fd = -1;
int wake_write_fd = -1;

// Moves fd to a number of 3 or more, so that a closed stdin never lends its number
// to the pipe, and marks it close-on-exec. Returns -1 and closes fd on error.
int move_high(int fd)
{
    int high = fcntl(fd, F_DUPFD, 3);
    close(fd);
    if (high >= 0)
        fcntl(high, F_SETFD, FD_CLOEXEC);
    return high;
}

// Hands "This signal is N \n" to stdout with async-signal-safe calls alone; errno is the
// caller's to keep. Signal numbers are positive.
void report_signal(int signo)
{
    char text[32];
    static_assert(sizeof signal_line_start - 1 + 10 + 2 <= sizeof text,
                  "the start, ten digits, a space and a line feed fit");
    size_t len = 0;
    for (const char* start = signal_line_start; *start != '\0'; start++)
        text[len++] = *start;
    char digits[12];
    size_t count = 0;
    unsigned value = static_cast<unsigned>(signo);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        text[len++] = digits[--count];
    text[len++] = ' ';
    text[len++] = '\n';
    out_signal_line(text, len);
}

}  // namespace

// Async-signal-safe: write(2), poll(2), a futex wake, memcpy and lock-free atomics only,
// errno kept.
// Runs on whichever thread takes the signal: the console thread, or a thread that a camera
// library started from it. The first signal ends the console and is reported; later ones
// find it ending and are not.
void sigusr1_handler(int signo)
{
    int saved_errno = errno;
    if (stop_flag.exchange(1) != 0) {
        errno = saved_errno;
        return;
    }
    report_signal(signo);
    if (wake_write_fd >= 0) {
        ssize_t ignored = write(wake_write_fd, "", 1);
        (void)ignored;
    }
    errno = saved_errno;
}

void console_stop_install()
{
    int fds[2];
    if (pipe(fds) == 0) {
        int read_end = move_high(fds[0]);
        int write_end = move_high(fds[1]);
        if (read_end >= 0 && write_end >= 0) {
            // A full pipe must never block the handler; one byte is enough anyway.
            fcntl(write_end, F_SETFL, fcntl(write_end, F_GETFL) | O_NONBLOCK);
            wake_read_fd = read_end;
            wake_write_fd = write_end;
        } else {
            if (read_end >= 0)
                close(read_end);
            if (write_end >= 0)
                close(write_end);
        }
    }

    // SA_RESTART: a write to a slow reader goes on after the handler, so no output is lost.
    // The wait for input is a poll(2), which the signal ends all the same when this thread
    // takes it, and which the wake-up byte ends whichever thread takes it, even just before
    // the poll; without the pipe the poll is bounded instead (line_reader.cpp).
    struct sigaction action = {};
    action.sa_handler = sigusr1_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);

    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);

    // A reader of stdout that goes away makes writes fail with EPIPE on this thread instead
    // of killing the process with the sensor up.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
}

bool console_stop_requested()
{
    return stop_flag != 0;
}

int console_stop_fd()
{
    return wake_read_fd;
}

void console_wait_for_stop()
{
    while (!console_stop_requested()) {
        if (wake_read_fd >= 0) {
            struct pollfd wake = {wake_read_fd, POLLIN, 0};
            // Where poll cannot wait (the descriptor limit lowered below one), sleep instead.
            if (poll(&wake, 1, -1) >= 0 || errno == EINTR)
                continue;
            usleep(100000);
        } else {
            usleep(100000);
        }
    }
}

void console_stop_retire()
{
    stop_flag = 1;
}
