// The console thread: prompts, reads a line, splits it into tokens and dispatches it to
// the built-in commands or the command table.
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

}  // namespace

ConsoleEnd console_run(int in_fd, int* lines_run)
{
    char line[256];
    memset(line, 0, sizeof line);
    LineReader reader;
    line_reader_init(&reader, in_fd);
    *lines_run = 0;
    for (;;) {
        if (console_stop_requested())
            return CONSOLE_STOPPED;
        fputs("Input Cmd#", stdout);
        fflush(stdout);
        switch (read_line(&reader, line, sizeof line)) {
        case LINE_STOPPED:
            return CONSOLE_STOPPED;
        case LINE_END:
            return CONSOLE_END_OF_INPUT;
        case LINE_TOO_LONG:
            puts("Invalid Command");
            break;
        case LINE_READ:
            run_line(line);
            break;
        }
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
