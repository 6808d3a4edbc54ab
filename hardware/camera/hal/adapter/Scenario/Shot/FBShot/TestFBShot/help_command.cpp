// The built-in help command: shows the help screen.
#include "commands.h"

// Arguments are ignored.
int help_command(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    show_usage();
    return 0;
}
