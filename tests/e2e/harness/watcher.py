"""The watcher that ends every process a test run started once the run has ended, however it
ended.

Knobs: none.
"""
import contextlib
import os
import select
import signal
import socket
import subprocess

__unittest = True

# Every process a test starts ends with the test's run: a watcher, forked before the tests
# start, holds a pidfd of each (handed over as it starts) and kills those still running once
# the run has ended, however it ended: a failed wait leaves a program running, and CTest ends
# a run that passes its time limit by SIGKILL, which nothing in the run can catch. A pidfd
# names its process alone, never one that takes its number later.


def watch_processes(channel):
    """The watcher's loop: takes pidfds from channel, forgets those whose process has ended,
    and once the channel ends (the run is over) kills the rest and exits."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    waits = select.poll()
    waits.register(channel, select.POLLIN)
    held = set()
    while True:
        for fd, _ in waits.poll():
            if fd != channel.fileno():
                waits.unregister(fd)
                held.discard(fd)
                os.close(fd)
                continue
            message, fds, _, _ = socket.recv_fds(channel, 16, 16)
            if not message:
                for pidfd in held:
                    with contextlib.suppress(OSError):
                        signal.pidfd_send_signal(pidfd, signal.SIGKILL)
                os._exit(0)
            for pidfd in fds:
                held.add(pidfd)
                waits.register(pidfd, select.POLLIN)


def start_watcher():
    """Forks the watcher, while the run has no other thread, and has every subprocess.Popen
    from here on hand it the new process."""
    ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    if os.fork() == 0:
        ours.close()
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)
        try:
            watch_processes(theirs)
        finally:
            os._exit(1)
    theirs.close()
    started = subprocess.Popen

    class WatchedPopen(started):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            try:
                pidfd = os.pidfd_open(self.pid)
            except OSError:
                return
            try:
                socket.send_fds(ours, [b"p"], [pidfd])
            except OSError:
                pass
            finally:
                os.close(pidfd)

    subprocess.Popen = WatchedPopen
