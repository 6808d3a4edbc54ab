// The program's standard output: pieces (whole lines or the prompt) gathered in a buffer and
// written out together where a reader must see them, before each platform call and before
// each wait for input.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "console_output.h"
#include "console_signal.h"

namespace {

// Larger than any one piece, so that the buffer only ever holds whole pieces.
char buffer[4096];
size_t used = 0;
// Where a prompt at the end of the buffer begins, or no_prompt.
const size_t no_prompt = sizeof buffer;
size_t prompt_at = no_prompt;
// Set once stdout's reader has gone (EPIPE): nothing more can be answered.
std::atomic<int> stdout_gone{0};

// Makes room for a piece of size bytes; the first byte held also holds off the SIGUSR1 line.
void reserve(size_t size)
{
    if (used + size > sizeof buffer)
        out_flush();
    if (used == 0)
        console_output_held();
    prompt_at = no_prompt;
}

}  // namespace

// Async-signal-safe, as the SIGUSR1 handler writes its line with it too.
void write_all(const char* data, size_t size)
{
    while (size > 0 && !stdout_gone) {
        ssize_t written = write(STDOUT_FILENO, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<size_t>(written);
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd ready = {STDOUT_FILENO, POLLOUT, 0};
            poll(&ready, 1, -1);
        } else if (written < 0 && errno == EPIPE) {
            stdout_gone = 1;
        } else if (written == 0 || errno != EINTR) {
            return;
        }
    }
}

bool out_gone()
{
    return stdout_gone != 0;
}

void out_line(const char* text)
{
    size_t length = strlen(text);
    if (length + 1 > sizeof buffer) {
        out_flush();
        console_output_held();
        write_all(text, length);
        write_all("\n", 1);
        console_output_written();
        return;
    }
    reserve(length + 1);
    memcpy(buffer + used, text, length);
    used += length;
    buffer[used++] = '\n';
}

void out_format(const char* format, ...)
{
    char piece[256];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    if (length < 0)
        return;
    size_t size = static_cast<size_t>(length) < sizeof piece ? static_cast<size_t>(length)
                                                              : sizeof piece - 1;
    reserve(size);
    memcpy(buffer + used, piece, size);
    used += size;
}

void out_prompt(const char* text)
{
    size_t length = strlen(text);
    reserve(length);
    prompt_at = used;
    memcpy(buffer + used, text, length);
    used += length;
}

void out_flush()
{
    if (used == 0)
        return;
    // A prompt still held when SIGUSR1 has stopped the console would invite input that
    // nobody reads, after the signal's line: it is left out.
    if (prompt_at != no_prompt && console_stop_requested())
        used = prompt_at;
    prompt_at = no_prompt;
    write_all(buffer, used);
    used = 0;
    console_output_written();
}
