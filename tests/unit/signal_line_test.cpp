// The SIGUSR1 line handed to stdout from another thread while the console writes, as when a
// camera library's thread takes the signal: the line comes once, whole, between whole lines,
// and never ahead of output the console holds.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <pthread.h>
#include <string>
#include <unistd.h>

#include "console_output.h"
#include "console_signal.h"
#include "written_so_far.h"

namespace {

const char signal_text[] = "This signal is 10 \n";
const int lines_per_round = 400;

std::string console_line(int number)
{
    // Lines of many lengths, so that writes into a full pipe end at many places.
    return "line " + std::to_string(number) + " " + std::string(static_cast<size_t>(number % 97), 'x');
}

void* hand_line_over(void* delay)
{
    usleep(static_cast<useconds_t>(reinterpret_cast<uintptr_t>(delay)));
    out_signal_line(signal_text, sizeof signal_text - 1);
    return nullptr;
}

struct Reading {
    int fd;
    std::string seen;
};

// Reads its descriptor to the end in small, slow pieces, so that the writers often meet a
// full buffer.
void* read_slowly(void* arg)
{
    Reading* reading = static_cast<Reading*>(arg);
    char piece[509];
    for (int n = 0;; n++) {
        ssize_t got = read(reading->fd, piece, sizeof piece);
        if (got <= 0)
            break;
        reading->seen.append(piece, static_cast<size_t>(got));
        if (n % 16 == 0)
            usleep(200);
    }
    return nullptr;
}

// Writes the lines to stdout as the console does, flushing every few of them, while another
// thread hands the signal's line over after delay microseconds; returns what a slow reader
// of stdout saw.
std::string one_round(useconds_t delay)
{
    // A stream socket with a small buffer: unlike a pipe's, its writes of a few kilobytes
    // are cut short, and another thread's write can come in between.
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return "socketpair failed";
    int size = 2048;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    fflush(stdout);
    int saved_stdout = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    Reading reading = {fds[0], std::string()};
    pthread_t reader, other;
    pthread_create(&reader, nullptr, read_slowly, &reading);
    pthread_create(&other, nullptr, hand_line_over, reinterpret_cast<void*>(uintptr_t{delay}));
    for (int i = 0; i < lines_per_round; i++) {
        out_line(console_line(i).c_str());
        if (i % 50 == 0)
            out_flush();
    }
    out_flush();
    pthread_join(other, nullptr);
    // Stdout back: the socket's last write end closes and the reader sees its end.
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    pthread_join(reader, nullptr);
    close(fds[0]);
    return reading.seen;
}

TEST(SignalLine, FromAnotherThreadLandsOnceBetweenWholeLines)
{
    std::string lines;
    for (int i = 0; i < lines_per_round; i++)
        lines += console_line(i) + "\n";
    for (unsigned round = 0; round < 200; round++) {
        SCOPED_TRACE(round);
        std::string seen = one_round(round * 37 % 3000);
        size_t at = seen.find(signal_text);
        ASSERT_NE(at, std::string::npos) << "the line was lost";
        EXPECT_TRUE(at == 0 || seen[at - 1] == '\n') << seen.substr(at > 60 ? at - 60 : 0, 120);
        std::string rest = seen.substr(0, at) + seen.substr(at + sizeof signal_text - 1);
        EXPECT_EQ(rest.find(signal_text), std::string::npos) << "the line came twice";
        EXPECT_EQ(rest, lines);
    }
}

void* hand_line_over_now(void*)
{
    out_signal_line(signal_text, sizeof signal_text - 1);
    return nullptr;
}

// The signal's line handed over from another thread while the console holds output:
// nothing reaches stdout until the console's flush, which writes the line after the held
// output, a prompt at its end left out (one that a reply follows stays).
TEST(SignalLine, HandedOverWhileOutputIsHeld)
{
    struct Row {
        const char* name;
        void (*hold)();
        const char* before_flush;  // what stdout has when the line is handed over
        const char* after_flush;   // what the flush brings
    };
    const Row rows[] = {
        {"a line", [] { out_line("line one"); }, "", "line one\nThis signal is 10 \n"},
        {"the first piece after a flush",
         [] {
             out_line("first");
             out_flush();
             out_line("second");
         },
         "first\n", "second\nThis signal is 10 \n"},
        {"a prompt alone", [] { out_prompt("Input Cmd#"); }, "", "This signal is 10 \n"},
        {"a prompt after a line",
         [] {
             out_line("line");
             out_prompt("Input Cmd#");
         },
         "", "line\nThis signal is 10 \n"},
        {"a prompt with a reply after it, kept",
         [] {
             out_prompt("Input Cmd#");
             out_line("Invalid Command");
         },
         "", "Input Cmd#Invalid Command\nThis signal is 10 \n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        fflush(stdout);
        int saved_stdout = dup(STDOUT_FILENO);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        row.hold();
        pthread_t other;
        pthread_create(&other, nullptr, hand_line_over_now, nullptr);
        pthread_join(other, nullptr);
        std::string before = written_so_far(fds[0]);
        out_flush();
        std::string after = written_so_far(fds[0]);
        dup2(saved_stdout, STDOUT_FILENO);
        close(saved_stdout);
        close(fds[0]);
        EXPECT_EQ(before, row.before_flush);
        EXPECT_EQ(after, row.after_flush);
    }
}

// The handler leaves errno as it found it, for the code it interrupted, after the first
// signal, whose line it tries to write to a stdout that fails (EBADF: the read end of a
// pipe). A later signal, not reported, returns before any call that could set errno.
TEST(SignalLine, HandlerKeepsErrno)
{
    ASSERT_FALSE(console_stop_requested());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fflush(stdout);
    int saved_stdout = dup(STDOUT_FILENO);
    dup2(fds[0], STDOUT_FILENO);
    errno = ERANGE;
    sigusr1_handler(SIGUSR1);
    int errno_after = errno;
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    close(fds[0]);
    close(fds[1]);
    EXPECT_TRUE(console_stop_requested());
    EXPECT_EQ(errno_after, ERANGE);
}

}  // namespace
