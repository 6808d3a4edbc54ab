// The benchmark's yardstick: a minimal stdio loop that answers the console's lines with the
// program's own bytes, sent out at the points where the program must send them (before each
// platform call and before each wait for input), and calls no platform code.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The banner and the help screen, as README.md's session shows them: scripts/bench.sh writes
// them, a C string literal, into readme_start.inc when it builds the loop.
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
    int mode = 0;
    int width = 2560;
    int height = 1920;
    unsigned image = 8;
    if (argc == 1) {
        mode = atoi(argv[0]);
    } else if (argc == 3 || argc == 4) {
        mode = atoi(argv[0]);
        width = atoi(argv[1]);
        height = atoi(argv[2]);
        if (argc == 4)
            image = static_cast<unsigned>(strtoul(argv[3], nullptr, 16));
    }
    printf("capture width:%d, height:%d, mode:%d, image:%x 12345678\n", width, height, mode,
           image);
    fputs("FBmetadata \nCreate Ormix_facebeauty \n", stdout);
    out();
    fputs("Created Ormix_facebeauty xxx \n", stdout);
    out();
    fputs("Create pSingleShot \n", stdout);
    out();
    fputs("sendCommand eCmd_capture \n", stdout);
}

}  // namespace

// Reads stdin to its end and returns 0; lines other than cap are answered "Invalid Command".
// Write errors are not examined, as the program does not examine them either.
int main()
{
    static char buffer[BUFSIZ];
    setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    fputs(banner_and_help, stdout);
    out();
    char line[256];
    for (;;) {
        fputs("Input Cmd#", stdout);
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
        if (strcmp(tokens[0], "cap") == 0)
            capture(count - 1, tokens + 1);
        else
            puts("Invalid Command");
    }
    return 0;
}
