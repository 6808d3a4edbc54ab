// The command tables, their lookup and the help screen generated from them.
#include <cstring>

#include "commands.h"
#include "console_output.h"
#include "program_texts.h"

const BuiltinCommand builtin_commands[] = {
    {"help", "h", help_usage, help_command},
    {"exit", "q", exit_usage, exit_command},
    {nullptr, nullptr, nullptr, nullptr},
};

const CliCommand cli_commands[] = {
    {"cap", capture_usage, capture_command},
    {nullptr, nullptr, nullptr},
};

// Writes the help screen for the built-ins and the given table to stdout.
void write_help_screen(const CliCommand* table)
{
    for (const char* line : help_frame)
        out_line(line);
    for (const BuiltinCommand* b = builtin_commands; b->name != nullptr; b++)
        out_format(BUILTIN_ROW_FORMAT, b->name, b->alias, b->usage);
    for (const CliCommand* c = table; c->name != nullptr; c++)
        out_format(COMMAND_ROW_FORMAT, c->name, c->usage);
}

void show_usage()
{
    write_help_screen(cli_commands);
}

// Returns the first row whose name equals word exactly, or null when none does.
const CliCommand* find_command(const CliCommand* table, const char* word)
{
    for (const CliCommand* c = table; c->name != nullptr; c++) {
        if (strcmp(c->name, word) == 0)
            return c;
    }
    return nullptr;
}
