// Fuzz target: bytes fed as the console's whole input through its real read, split and
// dispatch code, with the real command handlers and silent stand-ins.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "test_fbshot.h"

namespace {

volatile int lines_seen;

}  // namespace

// Replies go to /dev/null: the work still happens, through stdio, as it does for a person.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    (void)argc;
    (void)argv;
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    unsetenv("FBSHOT_STUB_TRACE");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int in = memfd_create("console-input", MFD_CLOEXEC);
    if (in < 0)
        return 0;
    size_t written = 0;
    while (written < size) {
        ssize_t n = write(in, data + written, size - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    lseek(in, 0, SEEK_SET);

    cli_active = 1;
    int lines = 0;
    ConsoleEnd end = console_run(in, &lines);
    close(in);
    fflush(stdout);
    // Every line the input holds is handled, and only end of input ends the run here.
    if (end != CONSOLE_END_OF_INPUT || lines < 0 || static_cast<size_t>(lines) > size)
        __builtin_trap();
    lines_seen = lines_seen + lines;
    return 0;
}
