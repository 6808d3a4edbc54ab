// The SIGUSR1 line handed to stdout from another thread while the console writes, as when a
// camera library's thread takes the signal: the line comes once, whole, between whole lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "console_output.h"

namespace {

const char signal_text[] = "This signal is 10 \n";
const int lines_per_round = 400;

std::string console_line(int number)
{
    // Lines of many lengths, so that writes into a full pipe end at many places.
    return "line " + std::to_string(number) + " " + std::string(static_cast<size_t>(number % 97), 'x');
}

struct Handing {
    useconds_t delay;
};

void* hand_line_over(void* arg)
{
    usleep(static_cast<const Handing*>(arg)->delay);
    out_signal_line(signal_text, sizeof signal_text - 1);
    return nullptr;
}

// In a child whose stdout is write_fd: writes the lines, flushing every few of them, while
// another thread hands the signal's line over after delay microseconds.
[[noreturn]] void console_child(int write_fd, useconds_t delay)
{
    dup2(write_fd, STDOUT_FILENO);
    close(write_fd);
    Handing handing = {delay};
    pthread_t other;
    pthread_create(&other, nullptr, hand_line_over, &handing);
    for (int i = 0; i < lines_per_round; i++) {
        out_line(console_line(i).c_str());
        if (i % 50 == 0)
            out_flush();
    }
    out_flush();
    pthread_join(other, nullptr);
    _exit(0);
}

// Reads fd to its end in small, slow pieces, so that the writer often meets a full pipe.
std::string read_slowly(int fd)
{
    std::string seen;
    char piece[509];
    for (int n = 0;; n++) {
        ssize_t got = read(fd, piece, sizeof piece);
        if (got <= 0)
            break;
        seen.append(piece, static_cast<size_t>(got));
        if (n % 16 == 0)
            usleep(200);
    }
    return seen;
}

TEST(SignalLine, FromAnotherThreadLandsOnceBetweenWholeLines)
{
    std::string lines;
    for (int i = 0; i < lines_per_round; i++)
        lines += console_line(i) + "\n";
    for (unsigned round = 0; round < 200; round++) {
        SCOPED_TRACE(round);
        // A stream socket with a small buffer: unlike a pipe's, its writes of a few
        // kilobytes are cut short, and another thread's write can come in between.
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        int size = 2048;
        setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            console_child(fds[1], round * 37 % 3000);
        }
        close(fds[1]);
        std::string seen = read_slowly(fds[0]);
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        size_t at = seen.find(signal_text);
        ASSERT_NE(at, std::string::npos) << "the line was lost";
        EXPECT_TRUE(at == 0 || seen[at - 1] == '\n') << seen.substr(at > 60 ? at - 60 : 0, 120);
        std::string rest = seen.substr(0, at) + seen.substr(at + sizeof signal_text - 1);
        EXPECT_EQ(rest.find(signal_text), std::string::npos) << "the line came twice";
        EXPECT_EQ(rest, lines);
    }
}

}  // namespace
