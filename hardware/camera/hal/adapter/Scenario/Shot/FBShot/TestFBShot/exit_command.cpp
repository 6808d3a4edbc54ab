// The built-in exit command: asks the main thread to stop the sensor and end the test.
#include "commands.h"
#include "console_output.h"
#include "program_texts.h"
#include "test_fbshot.h"

// Arguments are ignored. The line is out before the main thread may stop the sensor, whose
// calls a reader of stdout thus sees after it.
int exit_command(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    out_line(exit_line);
    out_flush();
    cli_active = 0;
    return 0;
}
