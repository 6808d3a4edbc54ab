// The output module for every size of piece (empty, one byte, one short of the buffer, the
// buffer's size, one more, far more): what stdout has before the flush and after it, and that
// stdout is free afterwards, so that a SIGUSR1 line handed over then is written at once.
// Each row runs in a child process forked from this program, whose own process never uses
// the module: the module's state (stdout held, a line handed over) lasts for a process. So
// these tests are a program of their own, apart from unit_tests, where other tests use it.
// The races of the hand-over are decided: a handler on another thread is paused, by a
// watchpoint, between its load of the hand-over word and its exchange, while the console
// takes stdout or lets go of it.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <cstddef>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#endif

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

#if defined(__x86_64__)
// The address of the output module's hand-over word, which lives in the module's anonymous
// namespace, from this program's own symbol table and its load address; 0 when the table
// has no such symbol, or more than one.
uintptr_t hand_over_address()
{
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat file;
    void* mapped = MAP_FAILED;
    if (fstat(fd, &file) == 0)
        mapped = mmap(nullptr, static_cast<size_t>(file.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED)
        return 0;
    const char* image = static_cast<const char*>(mapped);
    const Elf64_Ehdr* header = reinterpret_cast<const Elf64_Ehdr*>(image);
    const Elf64_Shdr* sections = reinterpret_cast<const Elf64_Shdr*>(image + header->e_shoff);
    uintptr_t found = 0;
    int matches = 0;
    for (unsigned i = 0; i < header->e_shnum; i++) {
        if (sections[i].sh_type != SHT_SYMTAB)
            continue;
        const char* names = image + sections[sections[i].sh_link].sh_offset;
        const Elf64_Sym* symbols =
            reinterpret_cast<const Elf64_Sym*>(image + sections[i].sh_offset);
        for (size_t k = 0; k < sections[i].sh_size / sizeof(Elf64_Sym); k++) {
            if (strcmp(names + symbols[k].st_name, "_ZN12_GLOBAL__N_19hand_overE") == 0) {
                found = symbols[k].st_value;
                matches++;
            }
        }
    }
    munmap(mapped, static_cast<size_t>(file.st_size));
    if (matches != 1)
        return 0;
    // The first object that dl_iterate_phdr names is the program, at its load bias.
    uintptr_t bias = 0;
    dl_iterate_phdr([](struct dl_phdr_info* info, size_t, void* data) {
        *static_cast<uintptr_t*>(data) = info->dlpi_addr;
        return 1;
    }, &bias);
    return found + bias;
}

struct Pause {
    int tid_pipe[2];    // the handler's thread id, to the tracer
    int armed_pipe[2];  // the tracer's word that the watchpoint is set
    int paused_pipe[2]; // the tracer's report: "" once the handler is paused, else why not
    int acted_pipe[2];  // the console's word that it has taken its step
};

// The handler's thread: gives the tracer its id, waits until the watchpoint is set, then
// hands the signal's line over.
void* paused_handler(void* arg)
{
    Pause* pause = static_cast<Pause*>(arg);
    pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    write_whole(pause->tid_pipe[1], std::string(reinterpret_cast<char*>(&tid), sizeof tid));
    close(pause->tid_pipe[1]);
    char armed;
    while (read(pause->armed_pipe[0], &armed, 1) < 0 && errno == EINTR) {
    }
    hand_line_over();
    return nullptr;
}

// Reads one message from fd: what the other side wrote before it closed its end.
std::string read_to_end(int fd)
{
    std::string seen;
    char piece[256];
    ssize_t got;
    while ((got = read(fd, piece, sizeof piece)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        seen.append(piece, static_cast<size_t>(got));
    }
    return seen;
}

// The tracer, a process of its own (a thread cannot trace its own process): attaches to the
// handler's thread, sets the thread's first debug register to trap once its next read or
// write of the hand-over word is done, lets it run, and once it has stopped there reports it
// paused and waits for the console's step before it lets it go. Reports why it could not,
// if so, in place of "".
[[noreturn]] void trace_handler(Pause* pause, uintptr_t word)
{
    close(pause->paused_pipe[0]);
    pid_t tid = 0;
    std::string message = read_to_end(pause->tid_pipe[0]);
    memcpy(&tid, message.data(), message.size() == sizeof tid ? sizeof tid : 0);
    std::string failure;
    int status = 0;
    const size_t debug_register = offsetof(struct user, u_debugreg);
    // Breakpoint 0 enabled (bit 0), on reads and writes (bits 16-17), of 4 bytes (18-19).
    const long watch_4_bytes = 1 | (3L << 16) | (3L << 18);
    if (word == 0)
        failure = "the hand-over word is not in the program's symbol table";
    else if (tid == 0)
        failure = "the handler's thread gave no id";
    else if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0
             || ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0)
        failure = std::string("ptrace cannot attach to the handler's thread: ") + strerror(errno);
    else if (waitpid(tid, &status, __WALL) != tid)
        failure = "the handler's thread did not stop for the tracer";
    else if (ptrace(PTRACE_POKEUSER, tid, debug_register, word) != 0
             || ptrace(PTRACE_POKEUSER, tid, debug_register + 7 * sizeof(long), watch_4_bytes) != 0
             || ptrace(PTRACE_CONT, tid, nullptr, nullptr) != 0)
        failure = std::string("the watchpoint cannot be set: ") + strerror(errno);
    if (failure.empty()) {
        write_whole(pause->armed_pipe[1], "a");
        if (waitpid(tid, &status, __WALL) != tid || !WIFSTOPPED(status)
            || WSTOPSIG(status) != SIGTRAP) {
            failure = "the handler did not stop at the hand-over word";
        } else {
            // The status register's bit 0: breakpoint 0 has hit.
            long hit = ptrace(PTRACE_PEEKUSER, tid, debug_register + 6 * sizeof(long), nullptr);
            if ((hit & 1) == 0)
                failure = "the handler stopped, but not at the hand-over word";
        }
    }
    write_whole(pause->paused_pipe[1], failure);
    close(pause->paused_pipe[1]);
    if (failure.empty()) {
        char acted;
        while (read(pause->acted_pipe[0], &acted, 1) < 0 && errno == EINTR) {
        }
        ptrace(PTRACE_POKEUSER, tid, debug_register + 7 * sizeof(long), 0L);
        ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    }
    _exit(0);
}

// Hands the signal's line over on a thread of its own, paused between its load of the
// hand-over word and its exchange while console_step runs on this thread; returns once the
// handler has returned. When it cannot be paused, says why on stdout, where the row's
// comparison shows it.
void race_handler_against(void (*console_step)())
{
    Pause pause;
    if (pipe(pause.tid_pipe) != 0 || pipe(pause.armed_pipe) != 0 || pipe(pause.paused_pipe) != 0
        || pipe(pause.acted_pipe) != 0) {
        out_line("(no pipes for the pause)");
        return;
    }
    uintptr_t word = hand_over_address();
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
    pid_t tracer = fork();
    if (tracer == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(pause.tid_pipe[1]);
        trace_handler(&pause, word);
    }
    close(pause.tid_pipe[0]);
    close(pause.paused_pipe[1]);
    pthread_t handler;
    pthread_create(&handler, nullptr, paused_handler, &pause);
    std::string failure = read_to_end(pause.paused_pipe[0]);
    if (failure.empty())
        console_step();
    write_whole(pause.acted_pipe[1], "a");
    if (!failure.empty())
        write_whole(pause.armed_pipe[1], "a");  // the handler runs unpaused
    pthread_join(handler, nullptr);
    int status;
    while (waitpid(tracer, &status, 0) < 0 && errno == EINTR) {
    }
    for (int fd : {pause.paused_pipe[0], pause.armed_pipe[0], pause.armed_pipe[1],
                   pause.acted_pipe[0], pause.acted_pipe[1]})
        close(fd);
    if (!failure.empty())
        out_line(("(not paused: " + failure + ")").c_str());
}
#endif

// A handler on another thread that loads the hand-over word, and before its exchange finds
// it changed by the console: the exchange fails, and the handler acts on what it finds then.
// When the console has let go of stdout meanwhile, the handler writes its line at once,
// after the console's output; when the console has taken stdout meanwhile, the handler
// leaves its line, which the console's flush writes after its output. Built only where the
// watchpoint can be set (x86-64 debug registers; not under qemu-user), so that no build
// registers a test that can never run there.
#if defined(__x86_64__)
TEST(ConsoleOutput, SignalLineWhenTheConsoleMovesBeforeTheExchange)
{
    const std::string line = signal_line;
    const Row rows[] = {
        {"the console lets go of stdout: the handler writes the line",
         [] {
             out_line("held");
             race_handler_against([] { out_flush(); });
         },
         "held\n" + line, ""},
        {"the console takes stdout: the handler leaves the line to it",
         [] { race_handler_against([] { out_line("taken"); }); }, "", "taken\n" + line},
    };
    check_rows(rows, sizeof rows / sizeof rows[0], false);
}
#endif

}  // namespace
