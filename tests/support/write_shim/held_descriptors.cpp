// The write shim's held descriptors: with FBSHOT_HOLD_DESCRIPTORS=N, before the program's
// main, every free descriptor below N is taken by a copy of stderr, so that what the program
// opens itself (the wake-up pipe) gets a number of N or more, as in a program started with
// that many open. A copy that cannot be made (the limit reached) ends the taking.
#include <cstdlib>
#include <unistd.h>

namespace {

__attribute__((constructor)) void hold_descriptors()
{
    const char* setting = getenv("FBSHOT_HOLD_DESCRIPTORS");
    if (setting == nullptr)
        return;
    int until = atoi(setting);
    for (;;) {
        int copy = dup(STDERR_FILENO);
        if (copy < 0)
            return;
        if (copy >= until - 1)
            return;
    }
}

}  // namespace
