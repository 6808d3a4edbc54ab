"""Stdouts that tests hand the program and then fill, hold or leave: a pipe that nobody reads
until the program blocks on it, a one-page pipe nearly full at exit, a descriptor filled to
the byte.

Knobs: none.
"""
import array
import fcntl
import os
import select
import subprocess
import termios
import time

from .expected import BANNER, EXIT, HELP, PROMPT, traced
from .program import start
from .waits import wait_until

__unittest = True

F_SETPIPE_SZ, F_GETPIPE_SZ = 1031, 1032


def held_bytes(fd):
    """How many bytes the pipe read by fd holds."""
    held = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, held)
    return held[0]


def wait_until_full(fd, timeout=None):
    """Waits until the pipe read by fd stops filling with most of its capacity held: its
    writer, with thousands of replies to write, is then blocked on it."""
    capacity = fcntl.fcntl(fd, F_GETPIPE_SZ)
    looks = {"last": -1, "steady": 0}

    def full():
        held = held_bytes(fd)
        steady = held == looks["last"] and held > capacity // 2
        looks["steady"] = looks["steady"] + 1 if steady else 0
        looks["last"] = held
        return looks["steady"] >= 5
    wait_until(full, "full stdout", timeout,
               lambda: "%d of %d bytes" % (held_bytes(fd), capacity),
               lambda left: time.sleep(min(left, 0.05)))


def start_on_caps(stdin, trace_path, blocking=True, pipe_size=None, env=None):
    """Starts the program on 2000 caps written to the file stdin, its stdout a new pipe
    (blocking or not, of pipe_size bytes or the default) that nobody reads yet, with the
    further variables env; returns the process and the pipe's read end."""
    stdin.write(b"cap\n" * 2000)
    stdin.seek(0)
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, blocking)
    if pipe_size is not None:
        fcntl.fcntl(write_end, F_SETPIPE_SZ, pipe_size)
    process = start(trace_path, env, stdin=stdin, stdout=write_end, stderr=subprocess.PIPE)
    os.close(write_end)
    return process, read_end


# Stdout of a run on "exit" up to its last prompt.
EXIT_HEAD = BANNER + HELP + PROMPT + EXIT


def exit_into_a_nearly_full_pipe(test, env=None, preexec=None):
    """Starts the program with stdout a one-page pipe that already holds filler, sends exit
    and waits until the sensor is stopped and released. The output up to "Exit From CLI"
    leaves 3 bytes free, too few for the last prompt. Returns the console, the pipe's read
    end (closed at cleanup) and the filler."""
    read_end, write_end = os.pipe()
    test.addCleanup(os.close, read_end)
    try:
        fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)
        filler = "." * (4096 - len(EXIT_HEAD) - 3)
        os.write(write_end, filler.encode())
        console = test.live(env=env, stdout=write_end, preexec_fn=preexec)
    finally:
        os.close(write_end)
    console.send("exit\n")
    console.wait_for_trace(lambda trace: trace == traced(), "the sensor stopped and released")
    return console, read_end, filler


def fill(fd, to_the_byte=False):
    """Writes to fd, a non-blocking socket, pipe or pty, until it takes no more, or, to the
    byte, no more single bytes (a pty or a socket may refuse a page yet take a short line);
    returns the bytes it took."""
    taken = 0
    for chunk in (4096, 1) if to_the_byte else (4096,):
        try:
            while True:
                taken += os.write(fd, b"." * chunk)
        except BlockingIOError:
            pass
    return taken


def fill_pty(fd):
    """Fills fd, one end of a pty opened non-blocking, to the byte, until it stays full for
    50 ms: the other end's line discipline takes a few kilobytes more a moment later. Fails
    the test when it does not stay full within WAIT."""
    fill(fd, to_the_byte=True)
    wait_until(lambda: time.sleep(0.05) or fill(fd, to_the_byte=True) == 0,
               "pty that stays full for 50 ms", pause=lambda left: None)


def other_end_gone(fd):
    """Waits until fd reports its other end gone (POLLHUP or POLLERR): every copy of that end
    is closed, those too that a child forked meanwhile by another of the test's threads holds
    until its exec. Until then the end the test closed still takes the program's writes.
    Fails the test when that has not come within WAIT."""
    waits = select.poll()
    waits.register(fd, 0)

    def gone(seconds=0):
        return any(events & (select.POLLHUP | select.POLLERR)
                   for _, events in waits.poll(int(seconds * 1000)))
    wait_until(gone, "hang-up of descriptor %d's other end" % fd,
               pause=lambda left: gone(min(left, 0.1)))
