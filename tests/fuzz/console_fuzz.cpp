// Fuzz target: bytes fed as the console's whole input through its real read, split and
// dispatch code, with the real command handlers and silent stand-ins.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "console.h"
#include "test_fbshot.h"

namespace {

volatile int lines_seen;

// True when line (length bytes, no line feed) would run exit or q: it fits the console's
// buffer, and its first word, after leading blanks and up to a space or a NUL, is one.
bool is_exit_line(const uint8_t* line, size_t length)
{
    if (length > 255)
        return false;
    size_t i = 0;
    while (i < length && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
        i++;
    size_t word = i;
    while (i < length && line[i] != ' ' && line[i] != '\0')
        i++;
    std::string first(reinterpret_cast<const char*>(line + word), i - word);
    return first == "exit" || first == "q";
}

// The number of lines the console must handle: every line up to the first exit line, that
// one included, or all of them when none exits. Sets *exits when one does.
int expected_lines(const uint8_t* data, size_t size, bool* exits)
{
    int lines = 0;
    *exits = false;
    size_t start = 0;
    while (start < size) {
        const void* feed = memchr(data + start, '\n', size - start);
        size_t end = feed != nullptr ? static_cast<const uint8_t*>(feed) - data : size;
        lines++;
        if (is_exit_line(data + start, end - start)) {
            *exits = true;
            break;
        }
        start = end + 1;
    }
    return lines;
}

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
    // Every line is handled up to the end of input, or up to the first exit line, where
    // the console stops reading.
    bool exits = false;
    int expected = expected_lines(data, size, &exits);
    if (end != (exits ? CONSOLE_EXITED : CONSOLE_END_OF_INPUT) || lines != expected)
        __builtin_trap();
    lines_seen = lines_seen + lines;
    return 0;
}
