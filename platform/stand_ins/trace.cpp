// Appends one line per platform call to the trace file named by FBSHOT_STUB_TRACE.
#include "trace.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

void trace_call(const std::string& line)
{
    const char* path = getenv("FBSHOT_STUB_TRACE");
    if (path == nullptr || path[0] == '\0')
        return;
    // Opened per line with O_APPEND: each line lands whole at the end, from any thread.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    std::string whole = line + "\n";
    ssize_t ignored = write(fd, whole.data(), whole.size());
    (void)ignored;
    close(fd);
}

bool stand_in_flag(const char* name)
{
    const char* value = getenv(name);
    return value != nullptr && strcmp(value, "1") == 0;
}
