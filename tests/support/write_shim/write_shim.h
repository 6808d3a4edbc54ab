// What the write shim's parts share: the C library's own syscall(2), the environment the
// settings come from, and each tool's hooks that the shim's calls (write_shim.cpp) run.
// Every name but the calls themselves is hidden in the library (-fvisibility=hidden), so that
// no symbol of the program's takes the place of one of the shim's.
#ifndef WRITE_SHIM_H
#define WRITE_SHIM_H

#include <sys/types.h>

namespace write_shim {

// The C library's syscall(2), which the shim's own stands in front of; looked up when the
// library is loaded, so that a signal handler's write never looks it up.
using SyscallFunction = long (*)(long, ...);
SyscallFunction real_syscall();

// Writes text of length size with the system call itself, not through the shim's write.
ssize_t raw_write(int fd, const void* text, size_t size);

// Takes the variable name out of the environment, unless FBSHOT_WRITE_SHIM_KEEP is set.
void take_out(const char* name);

// The log and short writes (write_log.cpp): the bytes a write to stdout may take, and its
// log line; async-signal-safe, errno kept.
void read_write_log_settings();
size_t bytes_taken(size_t asked);
void log_write(size_t asked, ssize_t taken);

// Failing writes, reads and waits for room (failing_calls.cpp): true for the one write to
// stdout, read of stdin or poll for room in stdout that is to fail, with *result and errno
// what it returns; async-signal-safe.
void read_failing_call_settings();
bool write_fails_now(ssize_t* result, int* error);
bool read_fails_now(int* error);
bool room_poll_fails_now();

// Failing opens (failing_opens.cpp): true, with the error, for an open of /dev/null that is
// to fail.
void read_failing_open_settings();
bool open_fails_now(const char* path, int* error);

// The pause (pause.cpp): where a SIGUSR1 handler runs against the program's writes and reads.
void read_pause_settings();
void pause_before_write(int fd, const void* data, size_t size);
void pause_before_read();
void let_held_write_go();

}  // namespace write_shim

#endif
