// Calls two C-library functions that the device's C library gained after API level 17,
// getline (API 18) and ppoll (API 21), for the test that shows the API-17 gate refusing them.
#include <cstdio>
#include <cstdlib>
#include <poll.h>

// Waits up to a second for stdin and reads one line; returns its length, or -1 on error or
// when nothing came.
long read_line_when_ready()
{
    pollfd input = {0, POLLIN, 0};
    timespec wait = {1, 0};
    if (ppoll(&input, 1, &wait, nullptr) <= 0)
        return -1;
    char* line = nullptr;
    size_t size = 0;
    ssize_t length = getline(&line, &size, stdin);
    free(line);
    return length;
}
