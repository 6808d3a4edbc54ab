// Console test driver for the face-beauty single shot: what its sources share.
#ifndef TEST_FBSHOT_H
#define TEST_FBSHOT_H

#include <atomic>
#include <cstdint>

#include "face_metadata.h"

// Run flag: 1 while the console runs; the exit command and the end of input set it to 0.
extern std::atomic<int32_t> cli_active;

// A command handler: argc arguments after the command word, in argv (no null entry).
// The result is ignored.
typedef int (*CliHandler)(int argc, char** argv);

// One row of the command table; the table ends with a row of nulls.
struct CliCommand {
    const char* name;
    const char* usage;
    CliHandler handler;
};

// A built-in command, known by its word or its alias; the table ends with a row of nulls.
struct BuiltinCommand {
    const char* name;
    const char* alias;
    const char* usage;
    CliHandler handler;
};

extern const CliCommand cli_commands[];
extern const BuiltinCommand builtin_commands[];

// Test driver (test_fbshot.cpp): the whole test; returns 0 on every path.
int main_singleshot(int argc, char** argv);

// Command table (command_table.cpp). The help screen goes to stdout, for the built-ins and
// cli_commands, or for the built-ins and another table; write errors are not examined.
// find_command returns the first row named word exactly, or null.
void show_usage();
void write_help_screen(const CliCommand* table);
const CliCommand* find_command(const CliCommand* table, const char* word);

// Standard output (console_output.cpp). Pieces are held in a buffer and written out by
// out_flush, which the program calls before each platform call and each wait for input;
// write errors are not examined, and output that stdout no longer takes is dropped.
// out_format writes one piece of at most 255 bytes (a longer one is cut). A prompt still
// held when SIGUSR1 has stopped the console is left out.
void out_line(const char* text);
void out_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
void out_prompt(const char* text);
void out_flush();

// Console (console.cpp). console_run serves in_fd: prompt, read, split, dispatch, until end
// of input, a read error or a stdout whose reader has gone (CONSOLE_END_OF_INPUT), the exit
// command (CONSOLE_EXITED, after one more prompt) or SIGUSR1 (CONSOLE_STOPPED); all its
// output is out when it returns, and lines_run counts the lines it handled.
// command_loop_thread runs it on stdin as the console thread.
enum ConsoleEnd { CONSOLE_END_OF_INPUT, CONSOLE_EXITED, CONSOLE_STOPPED };
void* command_loop_thread(void* arg);
ConsoleEnd console_run(int in_fd, int* lines_run);

// SIGUSR1 (console_signal.cpp): reports the signal and asks the console to end.
void sigusr1_handler(int signo);

// Commands, each with its usage text beside its handler.
extern const char help_usage[];
int help_command(int argc, char** argv);
extern const char exit_usage[];
int exit_command(int argc, char** argv);
extern const char capture_usage[];
int capture_command(int argc, char** argv);

// The face fixture (face_fixture.cpp): the record handed to each shot, and its arrays.
const int face_fixture_size = 15;
extern FaceMetadata face_fixture;
extern FaceRecord face_fixture_records[face_fixture_size];
extern FacePair face_fixture_pairs[face_fixture_size];
void fill_face_fixture();

// Number reading (number_read.cpp), as the 32-bit device's atoi and scanf("%x") read.
int32_t read_decimal(const char* text);
bool read_hex(const char* text, uint32_t* value);

#endif
