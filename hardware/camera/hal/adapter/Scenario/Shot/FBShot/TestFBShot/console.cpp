// The console thread: prompts, reads a line, splits it into tokens and dispatches it to
// the built-in commands or the command table.
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "commands.h"
#include "console.h"
#include "console_output.h"
#include "console_signal.h"
#include "line_reader.h"
#include "program_texts.h"
#include "test_fbshot.h"

std::atomic<int32_t> cli_active{1};

namespace {

// Set by the console thread once console_run has returned, and so all its output is out.
std::atomic<int> console_done{0};
const useconds_t done_poll_us = 100000;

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

// Runs the command that tokens name: a built-in word first, then the command table. No
// tokens (a blank line) run nothing.
void dispatch(int count, char** tokens)
{
    if (count == 0)
        return;
    const char* word = tokens[0];
    for (const BuiltinCommand* b = builtin_commands; b->name != nullptr; b++) {
        if (strcmp(word, b->name) == 0 || strcmp(word, b->alias) == 0) {
            b->handler(count - 1, tokens + 1);
            return;
        }
    }
    const CliCommand* command = find_command(cli_commands, word);
    if (command == nullptr)
        out_line(invalid_command_line);
    else
        command->handler(count - 1, tokens + 1);
}

// Handles one line: blank lines (spaces, tabs, carriage returns) only prompt again. The
// leading tabs and carriage returns are skipped here, as only the space separates tokens.
void run_line(char* line)
{
    char* text = line + strspn(line, " \t\r\n");
    char* tokens[max_tokens];
    dispatch(split_tokens(text, tokens), tokens);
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
        // Once SIGUSR1 has come, no prompt and no new command follow its line.
        if (console_stop_requested())
            break;
        // The prompt goes out when the console waits for input, or with the next output.
        out_prompt(console_prompt);
        LineResult got = read_line(&reader, line, sizeof line);
        if (got == LINE_STOPPED || console_stop_requested())
            break;
        // Once stdout's reader has gone nothing can be answered: the test ends as at the
        // end of input, with the sensor stopped and released.
        if (got == LINE_END || out_gone()) {
            out_flush();
            return CONSOLE_END_OF_INPUT;
        }
        if (got == LINE_TOO_LONG)
            out_line(invalid_command_line);
        else
            run_line(line);
        ++*lines_run;
        // After exit the console prompts once more and runs nothing further: the main
        // thread is stopping the sensor, and the rest of the input is left unread.
        if (cli_active != 1) {
            if (!console_stop_requested())
                out_prompt(console_prompt);
            out_flush();
            return CONSOLE_EXITED;
        }
    }
    out_flush();
    return CONSOLE_STOPPED;
}

// Serves stdin. The end of input ends the test as exit does. After exit the thread waits for
// the end of the process, or for SIGUSR1; SIGUSR1 ends only this thread and leaves the main
// thread polling.
void* command_loop_thread(void* arg)
{
    (void)arg;
    console_stop_install();
    int lines_run = 0;
    ConsoleEnd end = console_run(STDIN_FILENO, &lines_run);
    console_done = 1;
    if (end == CONSOLE_END_OF_INPUT) {
        console_stop_retire();
        cli_active = 0;
        return nullptr;
    }
    console_wait_for_stop();
    pthread_exit(nullptr);
}

void console_wait_for_output()
{
    while (console_done == 0)
        usleep(done_poll_us);
    out_finish();
}
