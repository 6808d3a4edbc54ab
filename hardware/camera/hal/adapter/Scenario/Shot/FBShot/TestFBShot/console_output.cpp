// The program's standard output: pieces (whole lines or the prompt) gathered in a buffer and
// written out together where a reader must see them, before each platform call and before
// each wait for input; and the hand-over that puts the SIGUSR1 line between them.
#include "console_output.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <linux/futex.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Whole pieces only: one larger than the buffer is written at once (add_piece).
char buffer[4096];
size_t used = 0;
// Where a prompt at the end of the buffer begins, or no_prompt.
const size_t no_prompt = sizeof buffer;
size_t prompt_at = no_prompt;
// Set once stdout's reader has gone for good (reader_gone, note_polled): nothing more can be
// answered.
std::atomic<int> stdout_gone{0};

// Who may write to stdout: the console, which holds it from the first byte it buffers (or
// from a piece larger than the buffer) until that output is written, or the SIGUSR1
// handler, which may run on any thread, the console's or one the camera libraries started.
// A handler that finds stdout held leaves its line for the console to write when it lets
// go; one that finds it free writes the line itself, and meanwhile the console waits before
// it holds stdout again. So the line is written whole between the console's writes,
// whichever thread runs the handler.
enum HandOver { STDOUT_FREE, STDOUT_HELD, STDOUT_HELD_LINE_LEFT, STDOUT_SIGNAL_WRITING };
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the hand-over must be lock-free in a handler");
static_assert(sizeof(std::atomic<int>) == sizeof(int), "the hand-over is waited on as a futex");
std::atomic<int> hand_over{STDOUT_FREE};
// The signal's line, written by the handler before it takes part in the hand-over.
char signal_line[32];
size_t signal_line_size = 0;
// Set once the handler has handed its line over: a prompt not yet written is then left out.
std::atomic<int> signal_line_given{0};

// How long a write waits for room in a full non-blocking stdout before it tries again: a
// socket peer that stops reading (shutdown SHUT_RD) wakes no poll(2), and only the next
// write sees it, failing with EPIPE. A slow reader costs a write every 100 ms, no more.
const int room_wait_ms = 100;

// True when a write that failed with error says stdout's reader has gone for good:
// - EPIPE: a pipe's or FIFO's reader has closed it, or a stream socket's peer has closed it or
//   shut down its reading;
// - ECONNRESET: a stream socket's peer has closed it with output unread, or reset it; the
//   connection is over, and each later write fails with EPIPE;
// - EIO: a terminal has hung up (a pty slave whose master has closed), or the device under a
//   file has failed; every later write fails the same.
// Not these, which leave the output lost and the commands running, as on /dev/null:
// - ENOSPC, EDQUOT, EFBIG: a file without room; whoever reads it later has not gone, and room
//   may come back;
// - EBADF, EINVAL: a stdout not open for writing, or one that takes no writes; it never had a
//   reader to lose;
// - ENOTCONN, EDESTADDRREQ, ECONNREFUSED, EHOSTUNREACH, ENETUNREACH, ETIMEDOUT: a socket
//   never connected, or a datagram socket whose peer may come back; on a stream socket the last
//   four end the connection, and the next write fails with EPIPE.
bool reader_gone(int error)
{
    return error == EPIPE || error == ECONNRESET || error == EIO;
}

// What poll(2) reports for a stdout whose reader has gone for good, whether waiting for input
// or for room: POLLERR (a pipe whose reader has closed it, a socket in error), POLLHUP (a pty
// master whose slave has closed, a pty slave whose master has, a socket shut down both ways,
// a stream socket never connected, which no reader can ever reach) or POLLNVAL (no stdout at
// all). Marks stdout gone when revents holds one.
void note_polled(short revents)
{
    if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        stdout_gone = 1;
}

// Writes all of data to stdout, through interruptions, short writes and a non-blocking
// descriptor: while it is full, waits in poll(2) for room, at most room_wait_ms at a time,
// then tries again. When the write or the wait says that the reader has gone (reader_gone,
// note_polled), stdout_gone is set and nothing more is written; on any other error (or a
// write that takes nothing) it gives up this data silently. Async-signal-safe, as the SIGUSR1
// handler writes its line with it too.
void write_all(const char* data, size_t size)
{
    while (size > 0 && !stdout_gone) {
        ssize_t written = write(STDOUT_FILENO, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<size_t>(written);
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd ready = {STDOUT_FILENO, POLLOUT, 0};
            if (poll(&ready, 1, room_wait_ms) > 0)
                note_polled(ready.revents);
        } else if (written < 0 && reader_gone(errno)) {
            stdout_gone = 1;
        } else if (written == 0 || errno != EINTR) {
            return;
        }
    }
}

// Sleeps while *word holds value, or until woken; async-signal-safe.
void futex_wait(std::atomic<int>* word, int value)
{
    syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAIT_PRIVATE, value, nullptr,
            nullptr, 0);
}

void futex_wake_all(std::atomic<int>* word)
{
    syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}

// The console takes stdout before it buffers its first byte; it waits only while a
// handler on another thread is writing the signal's line.
void hold_stdout()
{
    int state = STDOUT_FREE;
    while (!hand_over.compare_exchange_strong(state, STDOUT_HELD)) {
        if (state != STDOUT_SIGNAL_WRITING)
            return;  // already held: cannot happen, as stdout is held only while the buffer
                     // holds bytes, and within one add_piece
        futex_wait(&hand_over, STDOUT_SIGNAL_WRITING);
        state = STDOUT_FREE;
    }
}

// The console lets go of stdout once its output is written, and writes the signal's line
// if a handler left it meanwhile.
void let_go_of_stdout()
{
    if (hand_over.exchange(STDOUT_FREE) == STDOUT_HELD_LINE_LEFT)
        write_all(signal_line, signal_line_size);
}

// Writes out what the buffer holds; stdout stays held. A prompt at its end is left out when
// the signal's line has come: it would invite input that nobody reads, after that line.
void write_buffer()
{
    if (prompt_at != no_prompt && signal_line_given != 0)
        used = prompt_at;
    prompt_at = no_prompt;
    write_all(buffer, used);
    used = 0;
}

enum PieceKind { PIECE_TEXT, PIECE_LINE, PIECE_PROMPT };

// Adds a piece: text of length bytes, and a newline for a line. An empty piece is nothing:
// it holds no stdout and leaves a prompt before it at the end. Stdout is held from the first
// byte buffered until out_flush; a piece that does not fit in the room left is written after
// what the buffer holds, stdout held throughout. A piece larger than the buffer is then
// written at once, whole (a prompt only while the signal's line has not come), and stdout
// let go.
void add_piece(const char* text, size_t length, PieceKind kind)
{
    size_t size = kind == PIECE_LINE ? length + 1 : length;
    if (size == 0)
        return;
    if (used == 0)
        hold_stdout();
    // A piece after a prompt is its reply: the prompt is no longer at the end, and stays.
    prompt_at = no_prompt;
    if (used + size > sizeof buffer)
        write_buffer();
    if (size > sizeof buffer) {
        if (kind != PIECE_PROMPT || signal_line_given == 0)
            write_all(text, length);
        if (kind == PIECE_LINE)
            write_all("\n", 1);
        let_go_of_stdout();
        return;
    }
    if (kind == PIECE_PROMPT)
        prompt_at = used;
    memcpy(buffer + used, text, length);
    used += length;
    if (kind == PIECE_LINE)
        buffer[used++] = '\n';
}

}  // namespace

bool out_gone()
{
    return stdout_gone != 0;
}

void out_watch(struct pollfd* watch)
{
    watch->fd = STDOUT_FILENO;
    watch->events = 0;
    watch->revents = 0;
}

void out_watched(const struct pollfd* watch)
{
    note_polled(watch->revents);
}

void out_line(const char* text)
{
    add_piece(text, strlen(text), PIECE_LINE);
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
    add_piece(piece, size, PIECE_TEXT);
}

void out_prompt(const char* text)
{
    add_piece(text, strlen(text), PIECE_PROMPT);
}

void out_flush()
{
    if (used == 0)
        return;
    write_buffer();
    let_go_of_stdout();
}

void out_finish()
{
    hold_stdout();
}

void out_signal_line(const char* text, size_t size)
{
    if (size > sizeof signal_line)
        size = sizeof signal_line;
    memcpy(signal_line, text, size);
    signal_line_size = size;
    signal_line_given = 1;
    int state = hand_over.load();
    for (;;) {
        if (state == STDOUT_HELD) {
            if (hand_over.compare_exchange_weak(state, STDOUT_HELD_LINE_LEFT))
                return;
        } else if (state == STDOUT_FREE) {
            if (hand_over.compare_exchange_weak(state, STDOUT_SIGNAL_WRITING)) {
                write_all(signal_line, signal_line_size);
                hand_over = STDOUT_FREE;
                futex_wake_all(&hand_over);
                return;
            }
        } else {
            return;  // a line already on its way: there is only ever one
        }
    }
}
