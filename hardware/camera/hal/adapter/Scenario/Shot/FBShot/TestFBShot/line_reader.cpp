// Reads the console's input a line at a time with read(2), waiting in poll(2) so that a
// SIGUSR1 stop request, or a reader of stdout that leaves, ends the wait at once; all output
// is out before each wait.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "console_output.h"
#include "console_signal.h"
#include "line_reader.h"

namespace {

enum FillResult { FILL_DATA, FILL_END, FILL_STOPPED };

// Without the wake-up pipe a stop that comes while the console waits, on another thread or
// just before the poll, reaches it only through the stop flag: the wait then looks at the
// flag this often.
const int stop_look_ms = 100;

// The wait of fill where poll(2) cannot wait (EINVAL: the descriptor limit lowered below the
// descriptors it watches), as select(2), which does not look at the limit: the same
// descriptors in its read set, revents set to events for those ready, and, as fill's poll,
// no time-out with the wake-up pipe among them, stop_look_ms without. A stdout shown ready is
// passed to out_selected, as select cannot say why. Returns what poll would, or -1 with errno.
// A descriptor that select cannot hold (FD_SETSIZE or above: only the wake-up pipe's, in a
// program started with that many open, as stdin and stdout are 0 and 1) is left out, and the
// wait bounded to stop_look_ms, as without the pipe: a stop then ends it within that.
int select_wait(struct pollfd* waits, int count)
{
    fd_set readable;
    FD_ZERO(&readable);
    int top = -1;
    bool bounded = count < 3;  // fill leaves the wake-up pipe out when it has none
    int selected[3];           // each descriptor that select holds, else -1
    for (int i = 0; i < count; ++i) {
        waits[i].revents = 0;
        selected[i] = waits[i].fd < FD_SETSIZE ? waits[i].fd : -1;
        bounded = bounded || selected[i] != waits[i].fd;
        if (selected[i] >= 0) {
            FD_SET(selected[i], &readable);
            top = std::max(top, selected[i]);
        }
    }
    struct timeval wait = {0, stop_look_ms * 1000L};
    int ready = select(top + 1, &readable, nullptr, nullptr, bounded ? &wait : nullptr);
    for (int i = 0; ready > 0 && i < count; ++i) {
        if (selected[i] >= 0 && FD_ISSET(selected[i], &readable)) {
            if (waits[i].events == 0)
                out_selected();
            waits[i].revents = waits[i].events;
        }
    }
    return ready;
}

// Refills the stash. A read error other than an interruption counts as end of input; so
// does a stdin reported in error with nothing to read, and a reader of stdout that has
// gone, seen in a write or while waiting, since nothing could be answered.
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
        int ready = poll(waits, count, waits[2].fd >= 0 ? -1 : stop_look_ms);
        if (ready < 0 && errno != EINTR)
            ready = select_wait(waits, count);
        if ((ready < 0 && errno == EINTR) || ready == 0)
            continue;
        // A stop that came while waiting (its byte wakes the poll) wins over input.
        if (console_stop_requested())
            return FILL_STOPPED;
        out_watched(&waits[1]);
        if (out_gone())
            break;
        // An error that poll(2) reports with nothing to read, as for a UDP socket whose error
        // queue holds an entry, stays: a read would block, or fail again at once.
        if (ready > 0 && (waits[0].revents & (POLLERR | POLLIN)) == POLLERR)
            break;
        // Only stdout had something to say, and it was not its reader gone (an error cleared).
        if (ready > 0 && waits[0].revents == 0)
            continue;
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
    // A descriptor open for writing only, or for neither reading nor writing (access mode 3,
    // as for a terminal opened for its ioctls), and a listening socket can never be read (the
    // read fails, which counts as end of input), and poll(2) need never report them ready (a
    // pipe's write end is not while its reader lives, a terminal while nobody types, a
    // listening socket while nobody connects): their input has ended before the first wait.
    int flags = fcntl(fd, F_GETFL);
    int listening = 0;
    socklen_t size = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0)
        listening = 0;
    reader->ended = (flags != -1 && (flags & O_ACCMODE) != O_RDONLY
                     && (flags & O_ACCMODE) != O_RDWR) || listening != 0;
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
