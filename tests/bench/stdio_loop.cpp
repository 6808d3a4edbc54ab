// The benchmark's yardstick: a minimal stdio loop that answers the console's lines with the
// program's own bytes, from the program's own texts (program_texts.h) and the README's help
// screen, sent out at the points where the program must send them (before each platform call
// and before each wait for input), and calls no platform code.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "program_texts.h"

namespace {

// The banner and the help screen, as README.md's session shows them: scripts/bench.sh writes
// them, a C string literal, into readme_start.inc when it builds the loop. The help screen
// is what follows the start line.
const char banner_and_help[] =
#include "readme_start.inc"
    ;

// Where the program calls the platform or waits for input, everything written is out.
void out()
{
    fflush(stdout);
}

// The cap command's bytes, with its arguments read as the program reads them for the
// counts the benchmark sends; each flush stands where a shot call would be.
void capture(int argc, char** argv)
{
    int mode = capture_default_mode;
    int width = capture_default_width;
    int height = capture_default_height;
    unsigned image = capture_default_image;
    if (argc == 1) {
        mode = atoi(argv[0]);
    } else if (argc == 3 || argc == 4) {
        mode = atoi(argv[0]);
        width = atoi(argv[1]);
        height = atoi(argv[2]);
        if (argc == 4)
            image = static_cast<unsigned>(strtoul(argv[3], nullptr, 16));
    }
    printf(CAPTURE_ECHO_FORMAT, width, height, mode, image);
    puts(before_fixture_line);
    puts(before_shot_line);
    out();
    puts(before_faces_line);
    out();
    puts(before_capture_line);
    out();
    puts(after_capture_line);
}

}  // namespace

// Reads stdin to its end, or to exit, and returns 0; it answers cap, help and exit as the
// program does, a blank line with the next prompt and any other word "Invalid Command".
// Returns 1 when the README's screen does not open with the program's start line. Write
// errors are not examined, as the program does not examine them either.
int main()
{
    static char buffer[BUFSIZ];
    setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    const size_t start_length = strlen(start_line);
    if (strncmp(banner_and_help, start_line, start_length) != 0 ||
        banner_and_help[start_length] != '\n') {
        fputs("README.md's session does not open with the start line\n", stderr);
        return 1;
    }
    const char* help_screen = banner_and_help + start_length + 1;
    fputs(banner_and_help, stdout);
    out();
    char line[256];
    for (;;) {
        fputs(console_prompt, stdout);
        out();
        if (fgets(line, sizeof line, stdin) == nullptr)
            break;
        line[strcspn(line, "\n")] = '\0';
        char* tokens[25];
        int count = 0;
        for (char* token = strtok(line, " "); token != nullptr && count < 25;
             token = strtok(nullptr, " "))
            tokens[count++] = token;
        if (count == 0)
            continue;
        if (strcmp(tokens[0], "cap") == 0) {
            capture(count - 1, tokens + 1);
        } else if (strcmp(tokens[0], "help") == 0) {
            fputs(help_screen, stdout);
        } else if (strcmp(tokens[0], "exit") == 0) {
            // As the program: one more prompt, and the rest of the input is left unread.
            puts(exit_line);
            out();
            fputs(console_prompt, stdout);
            break;
        } else {
            puts(invalid_command_line);
        }
    }
    return 0;
}
