// The built-in exit command: asks the main thread to stop the sensor and end the test.
#include <cstdio>

#include "test_fbshot.h"

const char exit_usage[] = "Exit";

// Arguments are ignored. The console goes on prompting until the process ends.
int exit_command(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    puts("Exit From CLI");
    cli_active = 0;
    return 0;
}
