"""The one wait of the end-to-end tests, and the one reader of what the program writes.

Knobs:
  FBSHOT_TEST_SLOWDOWN  the factor by which every wait grows, in builds that run the program
                        slower (an emulator, a sanitizer, Valgrind); 1 when unset

A test waits WAIT seconds for what the program does at once (a reply, its end, a thread, a
trace line); what never comes fails the test then, naming what it waited for and what came.
"""
import errno
import os
import select
import time

from .compare import cut

__unittest = True  # failures point at the test's line, not at these frames

SLOWDOWN = float(os.environ.get("FBSHOT_TEST_SLOWDOWN") or 1)
WAIT = 5 * SLOWDOWN
# How much of what came a failure shows, from its end.
SHOWN = 300
# How many of the last lines that came a failed read_until shows.
LAST = 3


def shown(value):
    """value as a failure shows it: its repr, cut to its last SHOWN characters."""
    text = value if isinstance(value, str) else repr(value)
    text = repr(text) if isinstance(value, str) else text
    return text if len(text) <= SHOWN else "..." + text[-SHOWN:]


def named(text):
    """A text waited for, as a failure names it: itself when short, else its length and end."""
    if len(text) <= 60:
        return repr(text)
    return "the %d bytes ending %r" % (len(text), text[-40:])


def wait_until(condition, what, timeout=None, came=None, pause=None):
    """Calls condition() until it returns a true value, and returns that; between looks calls
    pause(seconds left), by default a 10 ms sleep. Fails the test after timeout seconds
    (WAIT) with "no WHAT in N s", and what came() says came instead when came is given."""
    timeout = WAIT if timeout is None else timeout
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        left = deadline - time.monotonic()
        if left <= 0:
            instead = "" if came is None else "; came instead: " + shown(came())
            raise AssertionError("no %s in %g s%s" % (what, timeout, instead))
        (pause or (lambda left: time.sleep(min(left, 0.01))))(left)


class Reader:
    """What a descriptor (a pipe, a socket, a pty's end) brings, held until taken. A pty's
    master that reads EIO once the slave has gone is at its end, as a pipe is."""

    def __init__(self, fd):
        self.fd = fd
        self.seen = b""
        self.at_end = False

    def pull(self, seconds):
        """Waits up to seconds for the descriptor to bring something and reads all it has."""
        if self.at_end or not select.select([self.fd], [], [], max(0, seconds))[0]:
            return
        while not self.at_end and select.select([self.fd], [], [], 0)[0]:
            try:
                chunk = os.read(self.fd, 65536)
            except OSError as error:
                if error.errno != errno.EIO:
                    raise
                chunk = b""
            if not chunk:
                self.at_end = True
            self.seen += chunk

    def take(self, end=None):
        """What came up to byte end (all of it when None), as text, no longer held."""
        end = len(self.seen) if end is None else end
        taken, self.seen = self.seen[:end], self.seen[end:]
        return taken.decode("latin-1")

    def came(self):
        return self.seen.decode("latin-1") + (" (then the end)" if self.at_end else "")

    def read_until(self, text, timeout=None, where="stdout"):
        """What came up to and through text; fails the test when text has not come in timeout
        seconds (WAIT) or the end comes first."""
        wanted = text.encode("latin-1")
        timeout = WAIT if timeout is None else timeout
        try:
            wait_until(lambda: wanted in self.seen or self.at_end, "text", timeout,
                       pause=self.pull)
            late = False
        except AssertionError:
            late = True
        if late:
            self.fail_for("no %s on %s in %g s" % (named(text), where, timeout))
        if wanted not in self.seen:
            self.fail_for("%s ended before %s" % (where, named(text)))
        return self.take(self.seen.index(wanted) + len(wanted))

    def fail_for(self, why):
        """Fails the test with why, then the last LAST lines that came, where the text waited
        for should have been, or "nothing came"."""
        lines = self.seen.decode("latin-1").splitlines(keepends=True)
        if not lines:
            raise AssertionError("%s; nothing came" % why)
        shown_lines = "".join("\n    " + cut(line) for line in lines[-LAST:])
        raise AssertionError("%s; the last %s of %d that came (%d bytes):%s" % (
            why, "line" if len(lines[-LAST:]) == 1 else "%d lines" % len(lines[-LAST:]),
            len(lines), len(self.seen), shown_lines))

    def read_to_end(self, timeout=None, where="stdout"):
        """All that comes until the end; fails the test when it has not come in timeout seconds
        (WAIT)."""
        wait_until(lambda: self.at_end, "end of " + where, timeout, self.came, self.pull)
        return self.take()

    def until_quiet(self, seconds, timeout=None):
        """All that comes until the descriptor stays quiet for seconds, or its end; fails the
        test when it has not fallen quiet in timeout seconds (WAIT)."""
        def quiet():
            before = len(self.seen)
            self.pull(seconds)
            return self.at_end or len(self.seen) == before
        wait_until(quiet, "quiet spell of %g s" % seconds, timeout, self.came, lambda left: None)
        return self.take()

    def quiet_for(self, seconds):
        """All that comes within seconds, or until its end."""
        deadline = time.monotonic() + seconds
        while not self.at_end and time.monotonic() < deadline:
            self.pull(deadline - time.monotonic())
        return self.take()

    def until(self, condition, what, timeout=None):
        """All that comes until condition() holds, looked at before each read so that what
        the descriptor holds then is in, and then all it holds."""
        def done():
            held = condition()
            self.pull(0)
            return held
        wait_until(done, what, timeout, self.came, lambda left: self.pull(min(left, 0.01)))
        return self.take()


def read_from(fd, until=None, timeout=None, where=None):
    """Reads fd (a pipe, a socket, a pty's end) until the text until has come, or to its end
    when until is None, and returns all that came (see Reader)."""
    reader = Reader(fd)
    where = where or "descriptor %d" % fd
    if until is None:
        return reader.read_to_end(timeout, where)
    return reader.read_until(until, timeout, where) + reader.take()
