// A write(2) preloaded into the program by the end-to-end tests: it logs each write to stdout,
// and with FBSHOT_SHORT_WRITES=N it takes at most N bytes of each, as a slow device would.
// With FBSHOT_WRITE_FAIL=N:ERROR the Nth write to stdout fails once, as an interrupted or
// full descriptor makes it, or with N:0 takes nothing; with FBSHOT_READ_EAGAIN=N (or
// FBSHOT_READ_EINTR=N) a read(2) of stdin, preloaded too, fails once, as when another reader
// took the input that poll(2) reported (or a signal interrupted the read). With
// FBSHOT_DEV_NULL_FAIL=ERROR (ENOENT or EACCES) each open(2) of /dev/null fails with it, as
// in a root without /dev/null or with one the program may not open; with ERROR:N only the
// first N do.
// With FBSHOT_PAUSE_AT or FBSHOT_PAUSE_READ it decides where a SIGUSR1 handler runs against
// the program's writes or reads (see "The pause" below).
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Bytes a write to stdout may take at most; 0 takes all.
size_t most_taken = 0;
// Where each write to stdout is logged (FBSHOT_WRITE_LOG), or -1.
int log_fd = -1;

// FBSHOT_WRITE_FAIL: the write to stdout (counted from 1) that fails, or 0, and its errno
// (0: the write returns 0 instead, taking nothing).
unsigned long failing_write = 0;
int failing_write_errno = 0;
// FBSHOT_READ_EAGAIN or FBSHOT_READ_EINTR: the read of stdin (counted from 1) that fails, or
// 0, and its errno.
unsigned long failing_read = 0;
int failing_read_errno = EAGAIN;

// FBSHOT_DEV_NULL_FAIL: the errno of a failing open of /dev/null, or 0; how many fail (0:
// every one), and how many have been tried.
int dev_null_errno = 0;
unsigned long dev_null_failures = 0;
unsigned long dev_null_opens = 0;

// FBSHOT_WRITE_SHIM_KEEP: the settings and the library stay in the environment. Under
// Valgrind each launcher on the way to the program (its shell script, valgrind.bin) loads the
// library too, and must leave them for the program; none of them writes what a setting names.
bool keep_environment = false;

// Takes the variable name out of the environment, unless it is to be kept.
void take_out(const char* name)
{
    if (!keep_environment)
        unsetenv(name);
}

using SyscallFunction = long (*)(long, ...);
// The C library's syscall(2), which this library's own stands in front of; looked up when
// the library is loaded, so that a signal handler's write never looks it up.
SyscallFunction real_syscall = nullptr;

SyscallFunction find_real_syscall()
{
    if (real_syscall == nullptr)
        real_syscall = reinterpret_cast<SyscallFunction>(dlsym(RTLD_NEXT, "syscall"));
    return real_syscall;
}

// Writes text of length size with the system call itself, not through this write.
ssize_t raw_write(int fd, const void* text, size_t size)
{
    return find_real_syscall()(SYS_write, fd, text, size);
}

// Reads FBSHOT_WRITE_FAIL ("N:EINTR", "N:EAGAIN" or "N:0"), FBSHOT_READ_EAGAIN (N),
// FBSHOT_READ_EINTR (N, which wins when both are set) and FBSHOT_DEV_NULL_FAIL ("ENOENT",
// "EACCES", either with ":N") and takes them out of the environment; any other value fails
// nothing.
void read_failure_settings()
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
    const char* dev_null = getenv("FBSHOT_DEV_NULL_FAIL");
    if (dev_null != nullptr) {
        size_t name = strcspn(dev_null, ":");
        if (name == 6 && strncmp(dev_null, "ENOENT", 6) == 0)
            dev_null_errno = ENOENT;
        else if (name == 6 && strncmp(dev_null, "EACCES", 6) == 0)
            dev_null_errno = EACCES;
        if (dev_null[name] == ':')
            dev_null_failures = strtoul(dev_null + name + 1, nullptr, 10);
    }
    take_out("FBSHOT_WRITE_FAIL");
    take_out("FBSHOT_DEV_NULL_FAIL");
    take_out("FBSHOT_READ_EAGAIN");
    take_out("FBSHOT_READ_EINTR");
}

// True for the one call, counted in *calls, that the setting failing (0: none) names.
// Async-signal-safe: the program writes from a signal handler and from several threads.
bool fails_now(unsigned long* calls, unsigned long failing)
{
    return failing != 0 && __atomic_add_fetch(calls, 1, __ATOMIC_SEQ_CST) == failing;
}

unsigned long writes_to_stdout = 0;
unsigned long reads_of_stdin = 0;

// Reads the log and short-write settings. A log that cannot be opened is not kept; a value of
// FBSHOT_SHORT_WRITES that is not a number above 0 takes all.
void read_write_settings()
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

// The pause: where a SIGUSR1 handler runs against the program's writes and reads, decided
// instead of hoped for. FBSHOT_PAUSE_AT=TEXT pauses the first write, to any descriptor, whose
// bytes begin with TEXT, before it is made; FBSHOT_PAUSE_READ=N the Nth read of stdin
// (counted from 1). Meanwhile SIGUSR1 goes by tgkill to the thread named FBSHOT_PAUSE_SIGNAL,
// and the paused call is made once that thread has written to another descriptor than stdout:
// the handler's wake-up byte, its last step, whether it wrote its line or left it. With
// "self" the signal goes to the thread that makes the paused call, which goes on at once:
// the handler runs before the program sees the call's result. With FBSHOT_PAUSE_HOLD=1 that
// thread's write to stdout ends the pause instead, and is itself held until another thread
// has written to stdout (that write made first) or begins to wait on a futex: the program's
// wait for a handler that writes. With FBSHOT_PAUSE_GO=PATH the paused call first waits until
// PATH exists, so that the test decides when the signal goes: once the program's other
// threads are where it wants them; with "none" for the thread no signal goes, and the call
// only waits for PATH. A wait that never ends (generous bounds) is reported on
// stderr, and the call goes on.
namespace {

char pause_text[256];
size_t pause_text_length = 0;
unsigned long pause_read = 0;
unsigned long reads_before_pause = 0;
char pause_thread[16];
bool pause_holds_line = false;
// FBSHOT_PAUSE_GO: the file whose coming lets the paused write signal, or empty.
char pause_go[4096];

enum PauseStage { PAUSE_NONE, PAUSE_ARMED, PAUSE_SIGNALLING, PAUSE_SIGNALLED };
std::atomic<int> pause_stage{PAUSE_NONE};
// The thread that was sent SIGUSR1, and whether its handler is done (or holds its line).
std::atomic<long> signalled_thread{0};
std::atomic<int> handler_done{0};
// The thread whose write to stdout is held, or 0; and whether it may go on.
std::atomic<long> holding_thread{0};
std::atomic<int> hold_released{0};

// Generous bounds, in steps of about a millisecond: they end a wait that would never end.
const int thread_wait_steps = 60000;
const int handler_wait_steps = 60000;
const int resend_steps = 2000;

long current_thread()
{
    return find_real_syscall()(SYS_gettid);
}

// Sleeps for about a millisecond; async-signal-safe, and past any sanitizer's runtime.
void sleep_a_step()
{
    int saved_errno = errno;
    find_real_syscall()(SYS_poll, nullptr, 0, 1);
    errno = saved_errno;
}

void complain(const char* text)
{
    ssize_t ignored = raw_write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
}

// Copies value (at most size - 1 bytes) into setting; returns its length.
size_t copy_setting(char* setting, size_t size, const char* value)
{
    size_t length = strnlen(value, size - 1);
    memcpy(setting, value, length);
    setting[length] = '\0';
    return length;
}

void read_pause_settings()
{
    const char* text = getenv("FBSHOT_PAUSE_AT");
    const char* read_number = getenv("FBSHOT_PAUSE_READ");
    const char* thread = getenv("FBSHOT_PAUSE_SIGNAL");
    const char* hold = getenv("FBSHOT_PAUSE_HOLD");
    const char* go = getenv("FBSHOT_PAUSE_GO");
    if (read_number != nullptr)
        pause_read = strtoul(read_number, nullptr, 10);
    bool at_text = text != nullptr && text[0] != '\0';
    if ((at_text || pause_read != 0) && thread != nullptr && thread[0] != '\0') {
        if (at_text)
            pause_text_length = copy_setting(pause_text, sizeof pause_text, text);
        copy_setting(pause_thread, sizeof pause_thread, thread);
        pause_holds_line = hold != nullptr && strcmp(hold, "1") == 0;
        if (go != nullptr)
            copy_setting(pause_go, sizeof pause_go, go);
        pause_stage = PAUSE_ARMED;
    }
    take_out("FBSHOT_PAUSE_AT");
    take_out("FBSHOT_PAUSE_READ");
    take_out("FBSHOT_PAUSE_SIGNAL");
    take_out("FBSHOT_PAUSE_HOLD");
    take_out("FBSHOT_PAUSE_GO");
}

// The id of this process's thread named name, or 0 when there is none.
long find_thread(const char* name)
{
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return 0;
    long found = 0;
    while (found == 0) {
        struct dirent* task = readdir(tasks);
        if (task == nullptr)
            break;
        long thread = strtol(task->d_name, nullptr, 10);
        if (thread <= 0)
            continue;
        char path[64];
        snprintf(path, sizeof path, "/proc/self/task/%ld/comm", thread);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char comm[32];
        ssize_t got = read(fd, comm, sizeof comm - 1);
        close(fd);
        if (got <= 0)
            continue;
        comm[got] = '\0';
        comm[strcspn(comm, "\n")] = '\0';
        if (strcmp(comm, name) == 0)
            found = thread;
    }
    closedir(tasks);
    return found;
}

// The paused write's wait: for the file FBSHOT_PAUSE_GO names, if any; then SIGUSR1 to the
// chosen thread (again every two seconds, as a sanitizer's runtime may drop one; the
// program ignores any after the first), until its handler is done.
void pause_for_handler()
{
    for (int step = 0; pause_go[0] != '\0' && access(pause_go, F_OK) != 0; step++) {
        if (step == thread_wait_steps) {
            complain("write shim: the file to go on never came\n");
            break;
        }
        sleep_a_step();
    }
    if (strcmp(pause_thread, "none") == 0) {
        // No signal: the call only waits for the file, so that the test changes stdout first.
        pause_stage = PAUSE_NONE;
        return;
    }
    if (strcmp(pause_thread, "self") == 0) {
        // A signal to the calling thread is handled as the system call that sends it returns
        // (under ThreadSanitizer, which defers it, as the interceptor of the paused call
        // returns): either way before the program sees the paused call's result. No wait,
        // which a deferred handler would never end.
        pause_stage = PAUSE_NONE;
        find_real_syscall()(SYS_tgkill, static_cast<long>(getpid()), current_thread(),
                            static_cast<long>(SIGUSR1));
        return;
    }
    long thread = 0;
    for (int step = 0; thread == 0; step++) {
        thread = find_thread(pause_thread);
        if (thread != 0)
            break;
        if (step == thread_wait_steps) {
            complain("write shim: no thread to signal\n");
            return;
        }
        sleep_a_step();
    }
    signalled_thread = thread;
    pause_stage = PAUSE_SIGNALLED;
    for (int step = 0; handler_done == 0; step++) {
        if (step % resend_steps == 0)
            find_real_syscall()(SYS_tgkill, static_cast<long>(getpid()), thread,
                                static_cast<long>(SIGUSR1));
        if (step == handler_wait_steps) {
            complain("write shim: the signalled thread never wrote\n");
            break;
        }
        sleep_a_step();
    }
    pause_stage = PAUSE_NONE;
}

// The signalled thread's write to stdout, held until another thread writes to stdout or
// waits on a futex.
void hold_line()
{
    holding_thread = current_thread();
    handler_done = 1;
    for (int step = 0; hold_released == 0; step++) {
        if (step == handler_wait_steps) {
            complain("write shim: the held write was never let go\n");
            return;
        }
        sleep_a_step();
    }
}

// Lets the held write go once another thread than its own has written to stdout, or when
// another thread is about to wait on a futex.
void let_held_write_go()
{
    if (holding_thread == 0 || hold_released != 0)
        return;
    int saved_errno = errno;
    if (current_thread() != holding_thread)
        hold_released = 1;
    errno = saved_errno;
}

void pause_before_write(int fd, const void* data, size_t size)
{
    int stage = pause_stage;
    if (stage == PAUSE_NONE)
        return;
    int saved_errno = errno;
    if (stage == PAUSE_ARMED) {
        if (pause_text_length > 0 && size >= pause_text_length
            && memcmp(data, pause_text, pause_text_length) == 0
            && pause_stage.compare_exchange_strong(stage, PAUSE_SIGNALLING))
            pause_for_handler();
    } else if (stage == PAUSE_SIGNALLED && current_thread() == signalled_thread) {
        if (fd == STDOUT_FILENO && pause_holds_line)
            hold_line();
        else if (fd != STDOUT_FILENO)
            handler_done = 1;
    }
    errno = saved_errno;
}

// The read of stdin that FBSHOT_PAUSE_READ names waits, before it is made, for the handler.
void pause_before_read()
{
    if (pause_read == 0
        || __atomic_add_fetch(&reads_before_pause, 1, __ATOMIC_SEQ_CST) != pause_read)
        return;
    int saved_errno = errno;
    int stage = PAUSE_ARMED;
    if (pause_stage.compare_exchange_strong(stage, PAUSE_SIGNALLING))
        pause_for_handler();
    errno = saved_errno;
}

}  // namespace

// Reads every setting when the library is loaded, before the program runs, and takes them and
// the library itself out of the environment (but with FBSHOT_WRITE_SHIM_KEEP), so that no
// program it starts (a sanitizer's symbolizer) loads it too.
__attribute__((constructor)) static void read_settings()
{
    keep_environment = getenv("FBSHOT_WRITE_SHIM_KEEP") != nullptr;
    find_real_syscall();
    read_write_settings();
    read_failure_settings();
    read_pause_settings();
    take_out("LD_PRELOAD");
}

// The program's write: to stdout at most most_taken bytes, logged; any other descriptor as
// asked. Errors are the system call's own, in errno.
extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    pause_before_write(fd, data, size);
    if (fd != STDOUT_FILENO)
        return raw_write(fd, data, size);
    size_t asked = size;
    if (fails_now(&writes_to_stdout, failing_write)) {
        ssize_t result = failing_write_errno != 0 ? -1 : 0;
        if (log_fd >= 0)
            log_write(asked, result);
        if (result < 0)
            errno = failing_write_errno;
        return result;
    }
    if (most_taken > 0 && size > most_taken)
        size = most_taken;
    ssize_t taken = raw_write(fd, data, size);
    if (log_fd >= 0) {
        int saved_errno = errno;
        log_write(asked, taken);
        errno = saved_errno;
    }
    let_held_write_go();
    return taken;
}

// The program's syscall(2), passed on as asked; a futex wait lets a held write go first.
// The arguments are taken as the C library's own takes them: six words, whatever the call.
extern "C" long syscall(long number, ...)
{
    va_list args;
    va_start(args, number);
    long word[6];
    for (long& value : word)
        value = va_arg(args, long);
    va_end(args);
    if (number == SYS_futex && (static_cast<int>(word[1]) & FUTEX_CMD_MASK) == FUTEX_WAIT)
        let_held_write_go();
    return find_real_syscall()(number, word[0], word[1], word[2], word[3], word[4], word[5]);
}

// The program's read: of stdin as asked, but for the one read that FBSHOT_READ_EAGAIN or
// FBSHOT_READ_EINTR names, which fails with that error and reads nothing, and the one that
// FBSHOT_PAUSE_READ names, paused first; any other descriptor as asked.
extern "C" ssize_t read(int fd, void* data, size_t size)
{
    if (fd == STDIN_FILENO)
        pause_before_read();
    if (fd == STDIN_FILENO && fails_now(&reads_of_stdin, failing_read)) {
        errno = failing_read_errno;
        return -1;
    }
    return find_real_syscall()(SYS_read, fd, data, size);
}

// The program's open: of /dev/null failing as FBSHOT_DEV_NULL_FAIL says; any other path, and
// /dev/null once the failures are spent, opened as asked.
extern "C" int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (dev_null_errno != 0 && strcmp(path, "/dev/null") == 0
        && (dev_null_failures == 0
            || __atomic_add_fetch(&dev_null_opens, 1, __ATOMIC_SEQ_CST) <= dev_null_failures)) {
        errno = dev_null_errno;
        return -1;
    }
    return static_cast<int>(find_real_syscall()(SYS_openat, static_cast<long>(AT_FDCWD), path,
                                                static_cast<long>(flags), static_cast<long>(mode)));
}
