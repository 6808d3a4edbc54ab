// Ways to install a signal handler and to call futex(2), one case per PLANT_* macro, which
// test_handler_calls.py parses one at a time as handler_calls.py parses the program.
#include <csignal>
#include <cstdio>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(PLANT_FUTEX_REDEFINED)
#undef FUTEX_WAKE_PRIVATE
// From here on the wake name expands to the wait operation, so a call spelled as a wake in
// install() really waits.
#define FUTEX_WAKE_PRIVATE FUTEX_WAIT_PRIVATE
#endif

void plain_handler(int)
{
}

void entry(int signo)
{
    char text[16];
    snprintf(text, sizeof text, "%d", signo);
    fflush(stdout);
    plain_handler(signo);
}

void info_entry(int, siginfo_t*, void*)
{
}

void other(long)
{
}

void install(int* word)
{
    (void)word;
    // Zeroed, so a case that leaves the handler unset gives SIGUSR1 its default action in the last
    // call.
    struct sigaction action = {};
#if defined(PLANT_SA_HANDLER)
    action.sa_handler = entry;
#elif defined(PLANT_SA_SIGACTION)
    action.sa_sigaction = &info_entry;
#elif defined(PLANT_SIGNAL)
    signal(SIGUSR2, entry);
#elif defined(PLANT_IGNORED)
    action.sa_handler = SIG_IGN;
#elif defined(PLANT_INITIALISER)
    // The innermost braces initialise the handler union through its first member, sa_handler; the
    // mask is empty and the flags are 0.
    static struct sigaction table[] = {{{entry}, {}, 0, nullptr}};
    sigaction(SIGUSR2, &table[0], nullptr);
#elif defined(PLANT_VARIABLE)
    void (*chosen)(int) = entry;
    action.sa_handler = chosen;
#elif defined(PLANT_CONDITIONAL)
    action.sa_handler = word != nullptr ? entry : plain_handler;
#elif defined(PLANT_LAMBDA)
    action.sa_handler = [](int) {};
#elif defined(PLANT_CAST)
    // other takes a long, so its address does not convert to a handler pointer without a cast.
    auto chosen = reinterpret_cast<void (*)(int)>(reinterpret_cast<void (*)()>(other));
    action.sa_handler = chosen;
#elif defined(PLANT_FUTEX_WAKE) || defined(PLANT_FUTEX_REDEFINED)
    // As a wake, 1 is the most waiters woken; under PLANT_FUTEX_REDEFINED it is the value *word
    // must hold for the call to sleep.
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#elif defined(PLANT_FUTEX_CHOSEN)
    syscall(SYS_futex, word, word != nullptr ? FUTEX_WAIT_PRIVATE : FUTEX_WAKE_PRIVATE, 1,
            nullptr, nullptr, 0);
#elif defined(PLANT_FUTEX_WAIT)
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
#endif
    sigaction(SIGUSR1, &action, nullptr);
}
