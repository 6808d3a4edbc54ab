// Writes the program's coverage counters out while it runs and before it aborts, so that a run
// ended by a signal (SIGKILL, SIGABRT, abort) counts too; linked into the coverage build's
// programs only.
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

// libgcov's own calls (gcc's gcov.h declares them, without C linkage for C++).
extern "C" void __gcov_dump(void);
extern "C" void __gcov_reset(void);

namespace {

const useconds_t dump_interval_us = 200000;

// Below this many descriptors a counters file could take the last one the program has left
// (a test leaves it one, for its trace): then only the exit and an abort write the counters.
const rlim_t fewest_descriptors = 64;

// Held while the counters are written; once the process exits, libgcov's own last write
// follows and the thread writes no more.
pthread_mutex_t dumping = PTHREAD_MUTEX_INITIALIZER;
bool exiting = false;

// Adds the counts gathered since the last write to the counters files and zeroes them.
// libgcov (gcc 12) merges each file under a file lock, so processes of the same program that
// run at once all count; and once it has written it writes nothing more, at exit included,
// until __gcov_reset, which also keeps a count from being written twice. A file that cannot
// be written loses its counts since the last write; libgcov says so on stderr, or in the
// file that GCOV_ERROR_FILE names.
void write_counters()
{
    __gcov_dump();
    __gcov_reset();
}

// A counters file opened while stdin, stdout or stderr is closed would take its number, which
// the program opens on /dev/null as it starts: the thread waits until all three are open.
// A limit that cannot be read counts as a high one.
bool room_for_a_counters_file()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) == -1)
            return false;
    }
    struct rlimit files;
    return getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= fewest_descriptors;
}

// The thread "coverage-dump": writes the counters every 200 ms until the process exits;
// a write that fails is left to the next one (see write_counters).
void* write_periodically(void* arg)
{
    (void)arg;
    for (;;) {
        usleep(dump_interval_us);
        pthread_mutex_lock(&dumping);
        if (!exiting && room_for_a_counters_file())
            write_counters();
        pthread_mutex_unlock(&dumping);
    }
    return nullptr;
}

// At exit, before libgcov's own last write: the thread writes no more.
void stop_writing()
{
    pthread_mutex_lock(&dumping);
    exiting = true;
    pthread_mutex_unlock(&dumping);
}

// SIGABRT, from abort() or from a test that ends the program (fbshot.kill), writes the
// counters, then ends the process by SIGABRT all the same, as it would have without them.
void write_before_abort(int signo)
{
    pthread_mutex_lock(&dumping);
    write_counters();
    pthread_mutex_unlock(&dumping);
    signal(signo, SIG_DFL);
    raise(signo);
}

// Runs before main. The thread blocks every signal, so that none meant for the program is
// handed to it. Without the thread (none could be made), the exit and an abort still write.
__attribute__((constructor)) void start_writing()
{
    struct sigaction action = {};
    action.sa_handler = write_before_abort;
    sigemptyset(&action.sa_mask);
    sigaction(SIGABRT, &action, nullptr);
    // Runs before libgcov's own write at exit, which is registered earlier.
    atexit(stop_writing);

    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, write_periodically, nullptr) == 0) {
        pthread_setname_np(thread, "coverage-dump");
        pthread_detach(thread);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace
