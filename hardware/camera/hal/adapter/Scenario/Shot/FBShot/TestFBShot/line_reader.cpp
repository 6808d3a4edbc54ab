// Reads the console's input a line at a time with read(2), waiting in poll(2) so that a
// SIGUSR1 stop request, or a reader of stdout that leaves, ends the wait at once; all output
// is out before each wait.
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "console_output.h"
#include "console_signal.h"
#include "line_reader.h"

namespace {

enum FillResult { FILL_DATA, FILL_END, FILL_STOPPED };

// Refills the stash. A read error other than an interruption counts as end of input; so
// does a reader of stdout that has gone, seen in a write or while waiting, since nothing
// could be answered.
FillResult fill(LineReader* reader)
{
    if (reader->ended)
        return FILL_END;
    out_flush();
    for (;;) {
        if (console_stop_requested())
            return FILL_STOPPED;
        if (out_gone())
            break;
        struct pollfd waits[3];
        waits[0] = {reader->fd, POLLIN, 0};
        out_watch(&waits[1]);
        waits[2] = {console_stop_fd(), POLLIN, 0};
        int count = waits[2].fd >= 0 ? 3 : 2;
        if (poll(waits, count, -1) < 0 && errno == EINTR)
            continue;
        // A stop that came while waiting (its byte wakes the poll) wins over input.
        if (console_stop_requested())
            return FILL_STOPPED;
        out_watched(&waits[1]);
        if (out_gone())
            break;
        ssize_t got = read(reader->fd, reader->stash, sizeof reader->stash);
        if (got > 0) {
            reader->pos = 0;
            reader->len = static_cast<size_t>(got);
            return FILL_DATA;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        break;
    }
    reader->ended = true;
    return FILL_END;
}

}  // namespace

void line_reader_init(LineReader* reader, int fd)
{
    reader->fd = fd;
    // A descriptor open for writing only can never be read (the read fails, which counts as
    // end of input), and poll(2) need never report it ready (a pipe's write end does not while
    // its reader lives): its input has ended before the first wait.
    int flags = fcntl(fd, F_GETFL);
    reader->ended = flags != -1 && (flags & O_ACCMODE) == O_WRONLY;
    reader->pos = 0;
    reader->len = 0;
}

LineResult read_line(LineReader* reader, char* line, size_t size)
{
    size_t stored = 0;
    bool any = false;
    bool too_long = false;
    for (;;) {
        if (reader->pos == reader->len) {
            FillResult filled = fill(reader);
            if (filled == FILL_STOPPED)
                return LINE_STOPPED;
            if (filled == FILL_END) {
                if (!any)
                    return LINE_END;
                break;
            }
        }
        char c = reader->stash[reader->pos++];
        any = true;
        if (c == '\n')
            break;
        if (stored + 1 < size)
            line[stored++] = c;
        else
            too_long = true;
    }
    line[stored] = '\0';
    return too_long ? LINE_TOO_LONG : LINE_READ;
}
