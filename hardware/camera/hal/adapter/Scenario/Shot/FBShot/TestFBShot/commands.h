// The commands: the command tables' lookup, the help screen, and each command's handler.
#ifndef COMMANDS_H
#define COMMANDS_H

#include "test_fbshot.h"

// Writes the help screen to stdout, for the built-ins and cli_commands, or for the built-ins
// and another table; write errors are not examined.
void show_usage();
void write_help_screen(const CliCommand* table);

// Returns the first row of table whose name equals word exactly, or null when none does.
const CliCommand* find_command(const CliCommand* table, const char* word);

// The commands' handlers; their usage texts are in program_texts.h.
int help_command(int argc, char** argv);
int exit_command(int argc, char** argv);
int capture_command(int argc, char** argv);

#endif
