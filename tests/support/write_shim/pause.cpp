// The write shim's pause: where a SIGUSR1 handler runs against the program's writes and
// reads, decided instead of hoped for. FBSHOT_PAUSE_AT=TEXT pauses the first write, to any
// descriptor, whose bytes begin with TEXT, before it is made; FBSHOT_PAUSE_READ=N the Nth
// read of stdin (counted from 1). Meanwhile SIGUSR1 goes by tgkill to the thread named
// FBSHOT_PAUSE_SIGNAL, and the paused call is made once that thread has written to another
// descriptor than stdout: the handler's wake-up byte, its last step, whether it wrote its
// line or left it. With "self" the signal goes to the thread that makes the paused call,
// which goes on at once: the handler runs before the program sees the call's result. With
// FBSHOT_PAUSE_HOLD=1 that thread's write to stdout ends the pause instead, and is itself held
// until another thread has written to stdout (that write made first) or begins to wait on a
// futex: the program's wait for a handler that writes. With FBSHOT_PAUSE_GO=PATH the paused
// call first waits until PATH exists, so that the test decides when the signal goes: once the
// program's other threads are where it wants them; with "none" for the thread no signal
// goes, and the call only waits for PATH. A wait that never ends (generous bounds) is
// reported on stderr, and the call goes on.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "write_shim.h"

namespace write_shim {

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
    return real_syscall()(SYS_gettid);
}

// Sleeps for about a millisecond; async-signal-safe, and past any sanitizer's runtime.
void sleep_a_step()
{
    int saved_errno = errno;
    real_syscall()(SYS_poll, nullptr, 0, 1);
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
        real_syscall()(SYS_tgkill, static_cast<long>(getpid()), current_thread(),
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
            real_syscall()(SYS_tgkill, static_cast<long>(getpid()), thread,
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




}  // namespace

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

}  // namespace write_shim
