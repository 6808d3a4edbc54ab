// The output module for every size of piece (empty, one byte, one short of the buffer, the
// buffer's size, one more, far more): what stdout has before the flush and after it, and that
// stdout is free afterwards, so that a SIGUSR1 line handed over then is written at once.
// Each row runs in a child process forked from this program, whose own process never uses
// the module: the module's state (stdout held, a line handed over) lasts for a process. So
// these tests are a program of their own, apart from unit_tests, where other tests use it.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console_output.h"
#include "written_so_far.h"

namespace {

const size_t buffer_size = 4096;
const char signal_text[] = "This signal is 10 \n";
const std::string signal_line = signal_text;
const std::string prompt = "Input Cmd#";

// A text of size bytes, its position in it readable in each byte.
std::string text_of(size_t size)
{
    std::string text;
    for (size_t i = 0; i < size; i++)
        text += static_cast<char>('a' + i % 26);
    return text;
}

// text with each run of text_of's bytes longer than a line shown as "<N bytes>", so that a
// failing row prints a readable difference.
std::string shown(const std::string& text)
{
    std::string result;
    size_t i = 0;
    while (i < text.size()) {
        size_t run = 0;
        while (i + run < text.size() && text[i + run] == static_cast<char>('a' + run % 26))
            run++;
        if (run > 60) {
            result += "<" + std::to_string(run) + " bytes>";
            i += run;
        } else {
            result += text[i++];
        }
    }
    return result;
}

void hand_line_over()
{
    out_signal_line(signal_text, sizeof signal_text - 1);
}

void write_whole(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;
        done += static_cast<size_t>(put);
    }
}

struct Seen {
    std::string before_flush;
    std::string after_flush;
    int status;
};

// Runs steps in a child process of its own, as the module's state (stdout held, a line
// handed over) lasts for the process: stdout a pipe, read back by the child itself before
// out_flush and after it; with line_after, a SIGUSR1 line is handed over after the flush.
// The child reports both, split by a NUL byte, through another pipe, and ends with status
// 0, or with that of a sanitizer's report.
Seen run_in_child(void (*steps)(), bool line_after)
{
    Seen seen = {"", "", -1};
    int captured[2];
    int report[2];
    if (pipe(captured) != 0 || pipe(report) != 0)
        return seen;
    fflush(stdout);
    pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        // A child whose steps hang ends with the test program, which CTest's time limit
        // ends by SIGKILL, and not after it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        close(report[0]);
        fcntl(captured[0], F_SETFL, O_NONBLOCK);
        dup2(captured[1], STDOUT_FILENO);
        close(captured[1]);
        steps();
        std::string before = written_so_far(captured[0]);
        out_flush();
        if (line_after)
            hand_line_over();
        std::string after = written_so_far(captured[0]);
        write_whole(report[1], before + '\0' + after);
        // exit, not _exit: a coverage build's counts are written at exit.
        exit(0);
    }
    close(captured[0]);
    close(captured[1]);
    close(report[1]);
    std::string both;
    char piece[4096];
    ssize_t got;
    while ((got = read(report[0], piece, sizeof piece)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        both.append(piece, static_cast<size_t>(got));
    }
    close(report[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    seen.status = status;
    size_t split = both.find('\0');
    seen.before_flush = both.substr(0, split);
    seen.after_flush = split == std::string::npos ? "(no report)" : both.substr(split + 1);
    return seen;
}

struct Row {
    const char* name;
    void (*steps)();
    std::string before_flush;  // what stdout has before out_flush
    std::string after_flush;   // what out_flush, and a line handed over after it, bring
};

void check_rows(const Row* rows, size_t count, bool line_after)
{
    for (size_t i = 0; i < count; i++) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        Seen seen = run_in_child(row.steps, line_after);
        EXPECT_EQ(seen.status, 0);
        EXPECT_EQ(shown(seen.before_flush), shown(row.before_flush));
        EXPECT_EQ(shown(seen.after_flush), shown(row.after_flush));
    }
}

// Each kind of piece at every size, then out_flush, then a SIGUSR1 line handed over on the
// same thread: a piece that fits is held until the flush, a larger one written at once, an
// empty one is nothing; and stdout is free again, as the line is written at once.
TEST(ConsoleOutput, EveryPieceSizeThenTheSignalLine)
{
    const std::string line = signal_line;
    const Row rows[] = {
        {"empty line", [] { out_line(""); }, "", "\n" + line},
        {"line of 1 byte", [] { out_line("a"); }, "", "a\n" + line},
        {"line of buffer - 1 bytes", [] { out_line(text_of(buffer_size - 2).c_str()); },
         "", text_of(buffer_size - 2) + "\n" + line},
        {"line of buffer bytes", [] { out_line(text_of(buffer_size - 1).c_str()); },
         "", text_of(buffer_size - 1) + "\n" + line},
        {"line of buffer + 1 bytes, written at once",
         [] { out_line(text_of(buffer_size).c_str()); },
         text_of(buffer_size) + "\n", line},
        {"line of 5000 bytes, written at once", [] { out_line(text_of(4999).c_str()); },
         text_of(4999) + "\n", line},
        {"empty format", [] { out_format("%s", ""); }, "", line},
        {"format of 1 byte", [] { out_format("%s", "a"); }, "", "a" + line},
        {"format of 255 bytes", [] { out_format("%s", text_of(255).c_str()); }, "",
         text_of(255) + line},
        {"format of 256 bytes, cut to 255", [] { out_format("%s", text_of(256).c_str()); },
         "", text_of(255) + line},
        {"format of 5000 bytes, cut to 255", [] { out_format("%s", text_of(5000).c_str()); },
         "", text_of(255) + line},
        {"empty prompt", [] { out_prompt(""); }, "", line},
        {"prompt of 1 byte", [] { out_prompt("a"); }, "", "a" + line},
        {"prompt of buffer - 1 bytes", [] { out_prompt(text_of(buffer_size - 1).c_str()); },
         "", text_of(buffer_size - 1) + line},
        {"prompt of buffer bytes", [] { out_prompt(text_of(buffer_size).c_str()); },
         "", text_of(buffer_size) + line},
        {"prompt of buffer + 1 bytes, written at once",
         [] { out_prompt(text_of(buffer_size + 1).c_str()); },
         text_of(buffer_size + 1), line},
        {"prompt of 5000 bytes, written at once", [] { out_prompt(text_of(5000).c_str()); },
         text_of(5000), line},
        {"empty pieces among others",
         [] {
             out_format("%s", "");
             out_line("a");
             out_prompt("");
             out_format("%s", "");
         },
         "", "a\n" + line},
        {"a line that fills the buffer's room left exactly: both held",
         [] {
             out_line("first");
             out_line(text_of(buffer_size - 7).c_str());
         },
         "", "first\n" + text_of(buffer_size - 7) + "\n" + line},
        {"a line one byte larger than the room left: the held one written first",
         [] {
             out_line("first");
             out_line(text_of(buffer_size - 6).c_str());
         },
         "first\n", text_of(buffer_size - 6) + "\n" + line},
        {"a line larger than the buffer after another: both written at once",
         [] {
             out_line("first");
             out_line(text_of(buffer_size).c_str());
         },
         "first\n" + text_of(buffer_size) + "\n", line},
    };
    check_rows(rows, sizeof rows / sizeof rows[0], true);
}

// The SIGUSR1 line handed over on the console's own thread while output is held or after
// it has begun: it comes after the output held, never inside it; a prompt not yet written
// is left out, whatever its size, but not one that a reply follows, whatever the reply's
// size.
TEST(ConsoleOutput, SignalLineAgainstPiecesOfEverySize)
{
    const std::string line = signal_line;
    const Row rows[] = {
        {"after an empty piece: written at once",
         [] {
             out_format("%s", "");
             hand_line_over();
         },
         line, ""},
        {"after an empty prompt: written at once",
         [] {
             out_prompt("");
             hand_line_over();
         },
         line, ""},
        {"before a prompt of 5000 bytes: the prompt left out",
         [] {
             hand_line_over();
             out_prompt(text_of(5000).c_str());
         },
         line, ""},
        {"while a line is held, then a prompt of 5000 bytes: the prompt left out",
         [] {
             out_line("a");
             hand_line_over();
             out_prompt(text_of(5000).c_str());
         },
         "a\n" + line, ""},
        {"while a prompt is held, then a reply of 5000 bytes: the prompt stays",
         [] {
             out_prompt(prompt.c_str());
             hand_line_over();
             out_line(text_of(4999).c_str());
         },
         prompt + text_of(4999) + "\n" + line, ""},
        {"while a prompt is held, then a reply that does not fit: the prompt stays, the line "
         "after the reply",
         [] {
             out_line(text_of(buffer_size - prompt.size() - 2).c_str());
             out_prompt(prompt.c_str());
             hand_line_over();
             out_line("reply");
         },
         text_of(buffer_size - prompt.size() - 2) + "\n" + prompt,
         "reply\n" + line},
        {"while a prompt of the buffer's size is held: the prompt left out",
         [] {
             out_prompt(text_of(buffer_size).c_str());
             hand_line_over();
         },
         "", line},
    };
    check_rows(rows, sizeof rows / sizeof rows[0], false);
}

// What no caller of the program sends, but the module takes all the same: a format that
// fails (a wide character that the C locale cannot convert) adds nothing and holds nothing;
// a signal line longer than 32 bytes is cut to 32; a second line handed over while the
// first waits is not written again; and after out_finish stdout stays held: a line handed
// over then waits, and a piece after it neither hangs nor is lost.
TEST(ConsoleOutput, WhatNoCallerSends)
{
    const std::string line = signal_line;
    const Row rows[] = {
        {"a format that fails, between lines",
         [] {
             out_line("a");
             out_format("%ls", L"\u20ac");
             out_line("b");
         },
         "", "a\nb\n"},
        {"a format that fails, then the signal's line: written at once",
         [] {
             out_format("%ls", L"\u20ac");
             hand_line_over();
         },
         line, ""},
        {"a signal line of 40 bytes", [] { out_signal_line(text_of(40).c_str(), 40); },
         text_of(32), ""},
        {"a second line handed over while the first waits",
         [] {
             out_line("a");
             hand_line_over();
             hand_line_over();
         },
         "", "a\n" + line},
        {"a line handed over after out_finish, then a piece",
         [] {
             out_finish();
             hand_line_over();
             out_line("late");
         },
         "", "late\n" + line},
    };
    check_rows(rows, sizeof rows / sizeof rows[0], false);
}

}  // namespace
