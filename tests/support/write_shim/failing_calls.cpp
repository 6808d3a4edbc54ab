// The write shim's failing writes and reads: with FBSHOT_WRITE_FAIL=N:ERROR the Nth write to
// stdout fails once, as an interrupted or full descriptor makes it (EINTR, EAGAIN), or with
// N:0 takes nothing; with FBSHOT_READ_EAGAIN=N (or FBSHOT_READ_EINTR=N) the Nth read of stdin
// fails once, as when another reader took the input that poll(2) reported (or a signal
// interrupted the read); with FBSHOT_ROOM_POLL_EINTR=N the Nth poll(2) that waits for room in
// stdout alone fails once with EINTR, as when a signal lands in that wait.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "write_shim.h"

namespace write_shim {

namespace {

// FBSHOT_WRITE_FAIL: the write to stdout (counted from 1) that fails, or 0, and its errno
// (0: the write returns 0 instead, taking nothing).
unsigned long failing_write = 0;
int failing_write_errno = 0;
// FBSHOT_READ_EAGAIN or FBSHOT_READ_EINTR: the read of stdin (counted from 1) that fails, or
// 0, and its errno.
unsigned long failing_read = 0;
int failing_read_errno = EAGAIN;

// FBSHOT_ROOM_POLL_EINTR: the wait for room in stdout (counted from 1) that fails, or 0.
unsigned long failing_room_poll = 0;

unsigned long writes_to_stdout = 0;
unsigned long reads_of_stdin = 0;
unsigned long room_polls = 0;

// True for the one call, counted in *calls, that the setting failing (0: none) names.
// Async-signal-safe: the program writes from a signal handler and from several threads.
bool fails_now(unsigned long* calls, unsigned long failing)
{
    return failing != 0 && __atomic_add_fetch(calls, 1, __ATOMIC_SEQ_CST) == failing;
}

}  // namespace

// Reads FBSHOT_WRITE_FAIL ("N:EINTR", "N:EAGAIN" or "N:0"), FBSHOT_READ_EAGAIN (N) and
// FBSHOT_READ_EINTR (N, which wins when both are set) and FBSHOT_ROOM_POLL_EINTR (N), and takes
// them out of the environment;
// any other value fails nothing.
void read_failing_call_settings()
{
    const char* write_fail = getenv("FBSHOT_WRITE_FAIL");
    if (write_fail != nullptr) {
        char* rest = nullptr;
        unsigned long number = strtoul(write_fail, &rest, 10);
        bool known = true;
        if (strcmp(rest, ":EINTR") == 0)
            failing_write_errno = EINTR;
        else if (strcmp(rest, ":EAGAIN") == 0)
            failing_write_errno = EAGAIN;
        else
            known = strcmp(rest, ":0") == 0;
        if (known)
            failing_write = number;
    }
    const char* read_eagain = getenv("FBSHOT_READ_EAGAIN");
    if (read_eagain != nullptr)
        failing_read = strtoul(read_eagain, nullptr, 10);
    const char* read_eintr = getenv("FBSHOT_READ_EINTR");
    if (read_eintr != nullptr) {
        failing_read = strtoul(read_eintr, nullptr, 10);
        failing_read_errno = EINTR;
    }
    const char* room_poll = getenv("FBSHOT_ROOM_POLL_EINTR");
    if (room_poll != nullptr)
        failing_room_poll = strtoul(room_poll, nullptr, 10);
    take_out("FBSHOT_ROOM_POLL_EINTR");
    take_out("FBSHOT_WRITE_FAIL");
    take_out("FBSHOT_READ_EAGAIN");
    take_out("FBSHOT_READ_EINTR");
}

// Counts the write to stdout; for the one that fails, *result is -1 with *error its errno,
// or 0 (it takes nothing).
bool write_fails_now(ssize_t* result, int* error)
{
    if (!fails_now(&writes_to_stdout, failing_write))
        return false;
    *result = failing_write_errno != 0 ? -1 : 0;
    *error = failing_write_errno;
    return true;
}

// Counts the read of stdin; for the one that fails, *error is its errno.
bool read_fails_now(int* error)
{
    if (!fails_now(&reads_of_stdin, failing_read))
        return false;
    *error = failing_read_errno;
    return true;
}

// Counts the wait for room in stdout; true for the one that fails with EINTR.
bool room_poll_fails_now()
{
    return fails_now(&room_polls, failing_room_poll);
}

}  // namespace write_shim
