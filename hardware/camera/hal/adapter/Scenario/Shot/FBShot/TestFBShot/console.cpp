// The console thread: prompts, reads a line, splits it into tokens and dispatches it to
// the built-in commands or the command table.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "console_input.h"
#include "test_fbshot.h"

std::atomic<int32_t> cli_active{1};

namespace {

const int max_tokens = 25;

// Splits text at runs of spaces, in place, into at most max_tokens tokens; later tokens
// are ignored. Only the space separates: tab and carriage return belong to tokens.
int split_tokens(char* text, char** tokens)
{
    int count = 0;
    char* p = text;
    while (count < max_tokens) {
        while (*p == ' ')
            p++;
        if (*p == '\0')
            break;
        tokens[count++] = p;
        while (*p != ' ' && *p != '\0')
            p++;
        if (*p == ' ')
            *p++ = '\0';
    }
    return count;
}

// Runs the command that tokens name: a built-in word first, then the command table.
void dispatch(int count, char** tokens)
{
    const char* word = tokens[0];
    for (const BuiltinCommand* b = builtin_commands; b->name != nullptr; b++) {
        if (strcmp(word, b->name) == 0 || strcmp(word, b->alias) == 0) {
            b->handler(count - 1, tokens + 1);
            return;
        }
    }
    const CliCommand* command = find_command(cli_commands, word);
    if (command == nullptr)
        puts("Invalid Command");
    else
        command->handler(count - 1, tokens + 1);
}

// Handles one line: blank lines (spaces, tabs, carriage returns) only prompt again.
void run_line(char* line)
{
    char* text = line + strspn(line, " \t\r\n");
    if (*text == '\0')
        return;
    char* tokens[max_tokens];
    int count = split_tokens(text, tokens);
    dispatch(count, tokens);
}

// Writes the prompt unless SIGUSR1 has asked the console to end. The signal is held off
// meanwhile, so that its line never comes before a prompt that it should have prevented.
bool prompt_unless_stopped()
{
    sigset_t usr1;
    sigset_t before;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &before);
    bool stopped = console_stop_requested();
    if (!stopped) {
        fputs("Input Cmd#", stdout);
        fflush(stdout);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return !stopped;
}

}  // namespace

ConsoleEnd console_run(int in_fd, int* lines_run)
{
    char line[256];
    memset(line, 0, sizeof line);
    LineReader reader;
    line_reader_init(&reader, in_fd);
    *lines_run = 0;
    for (;;) {
        if (!prompt_unless_stopped())
            return CONSOLE_STOPPED;
        LineResult got = read_line(&reader, line, sizeof line);
        // A line already read is dropped once SIGUSR1 has come: no command starts after it.
        if (got == LINE_STOPPED || console_stop_requested())
            return CONSOLE_STOPPED;
        if (got == LINE_END)
            return CONSOLE_END_OF_INPUT;
        if (got == LINE_TOO_LONG)
            puts("Invalid Command");
        else
            run_line(line);
        ++*lines_run;
    }
}

// Serves stdin until end of input, which ends the test like exit, or until SIGUSR1,
// which ends only this thread and leaves the main thread polling.
void* command_loop_thread(void* arg)
{
    (void)arg;
    console_stop_install();
    int lines_run = 0;
    if (console_run(STDIN_FILENO, &lines_run) == CONSOLE_STOPPED) {
        fflush(stdout);
        pthread_exit(nullptr);
    }
    cli_active = 0;
    return nullptr;
}
