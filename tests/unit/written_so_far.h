// What the unit tests read back from a pipe that stands in for stdout.
#ifndef WRITTEN_SO_FAR_H
#define WRITTEN_SO_FAR_H

#include <string>
#include <unistd.h>

// All that fd, set non-blocking, has to give now, without waiting; a read error ends it.
inline std::string written_so_far(int fd)
{
    std::string seen;
    char piece[4096];
    ssize_t got;
    while ((got = read(fd, piece, sizeof piece)) > 0)
        seen.append(piece, static_cast<size_t>(got));
    return seen;
}

#endif
