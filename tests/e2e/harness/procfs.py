"""What the program's process shows in /proc: its threads, their states, names, masks and
context switches, its descriptors and CPU time; and the waits for a thread to come or go.

Knobs: none.
"""
import os

from .waits import wait_until

__unittest = True


def thread_ids(pid):
    """The IDs of process pid's threads now."""
    return set(os.listdir("/proc/%d/task" % pid))


def thread_count(pid):
    return len(thread_ids(pid))


def thread_status(pid):
    """{tid: {field: value}} from /proc/PID/task/*/status, for the threads that exist now."""
    threads = {}
    for tid in thread_ids(pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as status:
                fields = dict(line.split(":", 1) for line in status.read().splitlines())
        except OSError:
            continue
        threads[int(tid)] = {name: value.strip() for name, value in fields.items()}
    return threads


def thread_states(pid):
    """The scheduler's state letter of each thread of process pid (S for asleep)."""
    states = []
    for tid in thread_ids(pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as stat:
                states.append(stat.read().rsplit(")", 1)[1].split()[0])
        except OSError:
            pass
    return states


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_for_thread(pid, name, timeout=None):
    """The id of the thread of process pid named name, once it exists (within timeout
    seconds, WAIT)."""
    def named():
        return next((tid for tid, fields in thread_status(pid).items()
                     if fields.get("Name") == name), None)
    return wait_until(named, "thread named %r" % name, timeout,
                      lambda: sorted(f.get("Name") for f in thread_status(pid).values()))


def wait_for_fewer_threads(pid, count, timeout=None):
    """Waits until the process has fewer than count threads: the console's has ended (an
    emulator or a sanitizer may keep threads of its own)."""
    wait_until(lambda: thread_count(pid) < count, "end of the console's thread", timeout,
               lambda: "%d threads" % thread_count(pid))


def wait_until_waiting(pid, timeout=None):
    """Waits until every thread of process pid sleeps, in three looks 10 ms apart (a thread
    that starts may sleep for a moment): once the console has prompted, its thread is then
    in its wait for input."""
    asleep = [0]

    def sleeping():
        asleep[0] = asleep[0] + 1 if all(state == "S" for state in thread_states(pid)) else 0
        return asleep[0] == 3
    wait_until(sleeping, "sleep of every thread", timeout,
               lambda: "thread states %s" % thread_states(pid))


def wake_pipe_count(pid):
    """How many pipes the program holds beyond stdin, stdout and stderr."""
    count = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            if int(fd) > 2 and os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("pipe:"):
                count += 1
        except OSError:
            pass
    return count


def held_descriptors(pid):
    """What process pid holds on stdin, stdout and stderr: "closed", or the target (a pipe's
    without its number) and the access mode."""
    held = {}
    for fd in (0, 1, 2):
        try:
            with open("/proc/%d/fdinfo/%d" % (pid, fd)) as info:
                flags = int(dict(line.split(":", 1) for line in info)["flags"], 8)
            target = os.readlink("/proc/%d/fd/%d" % (pid, fd))
        except FileNotFoundError:
            held[fd] = "closed"
            continue
        held[fd] = (target.split(":")[0] if target.startswith("pipe:") else target,
                    flags & os.O_ACCMODE)
    return held
