// Console test driver for the face-beauty single shot: what the whole program shares.
#ifndef TEST_FBSHOT_H
#define TEST_FBSHOT_H

#include <atomic>
#include <cstdint>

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

// The whole test (test_fbshot.cpp): bring-up, console, teardown; returns 0 on every path.
int main_singleshot(int argc, char** argv);

#endif
