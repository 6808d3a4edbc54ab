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
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
// Set once the waits for input leave stdout out (out_watch): a stdout that takes no writes
// (a pidfd, a read end), whose hang-up tells of no reader; or one whose sign in a wait tells
// nothing (note_polled, out_selected). Its reader is then noticed at its next write.
std::atomic<int> stdout_unwatched{0};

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
// - ECONNRESET on a stream or seqpacket socket: its peer has closed it with output unread, or
//   reset it; the connection is over, and each later write fails with EPIPE;
// - ENOTCONN on a stream or seqpacket socket: one never connected, or one listening, which no
//   reader can ever reach (a listening TCP socket fails with EPIPE);
// - EIO: a terminal has hung up (a pty slave whose master has closed), or the device under a
//   file has failed; every later write fails the same.
// Not these, which leave the output lost and the commands running, as on /dev/null:
// - ENOSPC, EDQUOT, EFBIG: a file without room; whoever reads it later has not gone, and room
//   may come back;
// - EBADF, EINVAL: a stdout not open for writing, or one that takes no writes (a pidfd); it
//   never had a reader to lose;
// - ENOTCONN, EDESTADDRREQ, ECONNREFUSED, EHOSTUNREACH, ENETUNREACH, ETIMEDOUT: a datagram
//   socket never connected, or one whose peer may come back; on a stream socket the last four
//   end the connection, and the next write fails with EPIPE;
// - ECONNRESET on a datagram socket: its peer connected elsewhere and dropped what it had not
//   read; it may still read on, and the next write reaches it.
// Async-signal-safe (getsockopt(2)); errno may change.
bool reader_gone(int error)
{
    if (error != ENOTCONN && error != ECONNRESET)
        return error == EPIPE || error == EIO;
    // Only sockets fail so; a stdout that is none (getsockopt fails) keeps the stream's type.
    int type = SOCK_STREAM;
    socklen_t size = sizeof type;
    getsockopt(STDOUT_FILENO, SOL_SOCKET, SO_TYPE, &type, &size);
    return type == SOCK_STREAM || type == SOCK_SEQPACKET;
}

// What a socket's pending error says, read with getsockopt(SO_ERROR), which also clears it, so
// that no wait sees it again: true when it says the reader has gone (reader_gone). An error
// drawn by a datagram that found no receiver (ECONNREFUSED and its kin) does not: the output
// is lost and the commands run. Without an error pending, a socket in error holds it on its
// error queue, which only a read drains: the waits for input then leave stdout out. For a
// stdout that is no socket (getsockopt fails), true: a pipe's or FIFO's write end is in error
// only once its reader has gone. Async-signal-safe; errno may change.
bool pending_error_says_gone()
{
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(STDOUT_FILENO, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return true;
    if (error == 0) {
        stdout_unwatched = 1;
        return false;
    }
    return reader_gone(error);
}

// What poll(2) reports for a stdout whose reader has gone for good, whether waiting for input
// or for room: POLLHUP (a pty master whose slave has closed, a pty slave whose master has, a
// socket shut down both ways, a stream socket never connected, which no reader can ever
// reach), POLLNVAL (no stdout at all), or POLLERR when the error says so
// (pending_error_says_gone: a pipe whose reader has closed it, a socket reset). Marks stdout
// gone when revents holds one. Async-signal-safe; errno may change.
void note_polled(short revents)
{
    if ((revents & (POLLHUP | POLLNVAL)) != 0
        || ((revents & POLLERR) != 0 && pending_error_says_gone()))
        stdout_gone = 1;
}

// Waits for room in a full non-blocking stdout, at most room_wait_ms, in poll(2); where poll
// cannot wait (EINVAL: the descriptor limit lowered below one), in select(2), which does not
// look at the limit. A wait that ends without room and without the reader gone (an error
// cleared) sleeps out its time, so that the next write comes no sooner.
// Async-signal-safe; errno may change.
void wait_for_room()
{
    struct pollfd ready = {STDOUT_FILENO, POLLOUT, 0};
    int count = poll(&ready, 1, room_wait_ms);
    if (count < 0 && errno == EINVAL) {
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(STDOUT_FILENO, &writable);
        struct timeval wait = {0, room_wait_ms * 1000L};
        select(STDOUT_FILENO + 1, nullptr, &writable, nullptr, &wait);
        return;
    }
    if (count <= 0)
        return;
    note_polled(ready.revents);
    if ((ready.revents & POLLOUT) == 0 && !stdout_gone) {
        struct timeval sleep = {0, room_wait_ms * 1000L};
        select(0, nullptr, nullptr, nullptr, &sleep);
    }
}

// Writes all of data to stdout, through interruptions, short writes and a non-blocking
// descriptor: while it is full, waits for room (wait_for_room), then tries again. When the
// write or the wait says that the reader has gone (reader_gone, note_polled), stdout_gone is
// set and nothing more is written; on any other error (or a write that takes nothing) it
// gives up this data silently, and after EBADF or EINVAL, a stdout that takes no writes, the
// waits for input leave stdout out. Async-signal-safe, as the SIGUSR1 handler writes its line
// with it too; errno may change.
void write_all(const char* data, size_t size)
{
    while (size > 0 && !stdout_gone) {
        ssize_t written = write(STDOUT_FILENO, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<size_t>(written);
            continue;
        }
        int error = written < 0 ? errno : 0;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            wait_for_room();
        } else if (error != 0 && reader_gone(error)) {
            stdout_gone = 1;
        } else if (error != EINTR) {
            if (error == EBADF || error == EINVAL)
                stdout_unwatched = 1;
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
    watch->fd = stdout_unwatched != 0 ? -1 : STDOUT_FILENO;
    watch->events = 0;
    watch->revents = 0;
}

void out_watched(const struct pollfd* watch)
{
    note_polled(watch->revents);
}

void out_selected()
{
    // An fcntl that fails (-1) has every access mode bit set: no O_WRONLY.
    struct stat status;
    if ((fcntl(STDOUT_FILENO, F_GETFL) & O_ACCMODE) == O_WRONLY
        && fstat(STDOUT_FILENO, &status) == 0 && S_ISFIFO(status.st_mode))
        stdout_gone = 1;
    else
        stdout_unwatched = 1;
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
