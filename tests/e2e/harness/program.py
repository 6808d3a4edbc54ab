"""Runs the built program, through the launcher, with the stand-ins' trace in a scratch folder:
to its end on a whole input (run), or held open to talk to (Live); and the write shim
preloaded into it.

Knobs:
  FBSHOT_WRITE_SHIM     the write shim to preload (with_write_shim); a test that needs it skips
                        without it
  FBSHOT_TEST_COVERAGE  1 in the coverage build: a program that would not end is ended by
                        SIGABRT, on which it writes its coverage counters, not by SIGKILL
  FBSHOT_TEST_TSAN      1 under ThreadSanitizer: a SIGUSR1 whose line is 5 s late goes again
The program's environment is the test's, less FBSHOT_STUB_NO_SENSOR, with FBSHOT_STUB_TRACE
naming the trace.
"""
import contextlib
import os
import resource
import signal
import subprocess
import tempfile

from . import launch
from .expected import SIGNAL_LINE
from .procfs import cpu_seconds, thread_ids
from .waits import WAIT, Reader, shown, wait_until

__unittest = True


def scratch(test, name):
    """A path named name in a scratch folder of its own, removed when test ends."""
    folder = tempfile.TemporaryDirectory()
    test.addCleanup(folder.cleanup)
    return os.path.join(folder.name, name)


def read_trace(path):
    """The stand-ins' trace at path, a call a line; none when there is no file."""
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return f.read().splitlines()


def environment(trace_path, extra=None):
    env = dict(os.environ)
    env.pop("FBSHOT_STUB_NO_SENSOR", None)
    env["FBSHOT_STUB_TRACE"] = trace_path
    env.update(extra or {})
    return env


def with_write_shim(test, log_path, env=None):
    """env (further variables, or None) with the write shim preloaded into the program,
    logging each write to stdout in log_path; skips test when no shim is named."""
    shim = os.environ.get("FBSHOT_WRITE_SHIM")
    if not shim:
        test.skipTest("FBSHOT_WRITE_SHIM names no write shim")
    return launch.LAUNCHER.preload(dict(env or {}, FBSHOT_WRITE_LOG=log_path), shim)


def read_write_log(path):
    """The writes to stdout that the write shim logged: (bytes asked, bytes taken or -1)."""
    with open(path) as log:
        return [tuple(int(value) for value in line.split()) for line in log]


def close_fds(*fds):
    """A preexec_fn that closes fds in the child before the program starts."""
    return lambda: [os.close(fd) for fd in fds]


def no_wake_pipe():
    """A preexec_fn that leaves the program no room for its wake-up pipe: stdin, stdout,
    stderr and one file at a time (the trace)."""
    resource.setrlimit(resource.RLIMIT_NOFILE, (4, 4))


def start(trace_path, env=None, args=(), no_thread=False, **popen):
    """Starts the program (or its no-thread twin) with its trace at trace_path, the further
    variables env and popen's streams; returns the process."""
    return subprocess.Popen(launch.command(no_thread) + list(args),
                            env=environment(trace_path, env), **popen)


class Result:
    def __init__(self, status, stdout, stderr, trace):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.trace = trace


def run(stdin, args=(), env=None, no_thread=False, timeout=None, **popen):
    """Runs the program to its end with stdin (bytes or str) as its whole input, or with a
    file descriptor (int) as its stdin, or with None and popen saying (preexec_fn). Stdout
    is captured unless popen names it. A run that has not ended in timeout seconds (WAIT)
    is killed and fails the test with what it wrote."""
    if isinstance(stdin, str):
        stdin = stdin.encode("latin-1")
    if isinstance(stdin, int):
        popen["stdin"] = stdin
    elif stdin is not None:
        popen["input"] = stdin
    if "stdout" in popen:
        popen.setdefault("stderr", subprocess.PIPE)
    else:
        popen["capture_output"] = True
    timeout = WAIT if timeout is None else timeout
    with tempfile.TemporaryDirectory() as folder:
        trace_path = os.path.join(folder, "trace")
        try:
            done = subprocess.run(launch.command(no_thread) + list(args), timeout=timeout,
                                  env=environment(trace_path, env), **popen)
        except subprocess.TimeoutExpired as late:
            raise AssertionError("the program did not end in %g s; stdout %s, stderr %s" % (
                timeout, shown((late.stdout or b"").decode("latin-1")),
                shown((late.stderr or b"").decode("latin-1")))) from None
        return Result(done.returncode, (done.stdout or b"").decode("latin-1"),
                      done.stderr.decode("latin-1"), read_trace(trace_path))


def kill(process):
    """Ends process, which would not end by itself, at once and waits for it: by SIGKILL, or
    in the coverage build by SIGABRT (SIGKILL after WAIT seconds, should that not end it)."""
    if process.poll() is not None:
        return
    if os.environ.get("FBSHOT_TEST_COVERAGE") == "1":
        process.send_signal(signal.SIGABRT)
        try:
            process.wait(WAIT)
            return
        except subprocess.TimeoutExpired:
            pass
    process.kill()
    process.wait()


def ended(process, timeout=None):
    """The exit status of process once it has ended; fails the test when it has not ended in
    timeout seconds (WAIT)."""
    timeout = WAIT if timeout is None else timeout
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        raise AssertionError("no end of the program in %g s" % timeout) from None


class Live:
    """The program running with its stdin held open, for driving it step by step."""

    def __init__(self, args=(), env=None, no_thread=False, **popen):
        """Starts the program with pipes for stdin, stdout and stderr, or what popen says."""
        self.folder = tempfile.TemporaryDirectory()
        self.trace_path = os.path.join(self.folder.name, "trace")
        for stream in ("stdin", "stdout", "stderr"):
            popen.setdefault(stream, subprocess.PIPE)
        self.process = start(self.trace_path, env, args, no_thread, **popen)
        self.pid = self.process.pid
        self.stdout = Reader(self.process.stdout.fileno()) if self.process.stdout else None

    def read_until(self, text, timeout=None):
        """Reads stdout until text has come and returns what came since the last read; fails
        the test when it has not come in timeout seconds (WAIT)."""
        return self.stdout.read_until(text, timeout)

    def quiet_for(self, seconds):
        """Whatever stdout brings within seconds."""
        return self.stdout.quiet_for(seconds)

    def until_quiet(self, seconds):
        """What stdout brings until it stays quiet for seconds (within WAIT)."""
        return self.stdout.until_quiet(seconds)

    def threads(self):
        """The IDs of the program's threads now."""
        return thread_ids(self.pid)

    def until_one_ends(self, threads, timeout=None):
        """What stdout brings until one of threads (IDs from threads()) has ended, and then
        all that is left in the pipe: what that thread wrote is there by then."""
        return self.stdout.until(lambda: not threads <= self.threads(),
                                 "end of a thread of %s" % sorted(threads), timeout)

    def send(self, text):
        self.process.stdin.write(text.encode("latin-1"))
        self.process.stdin.flush()

    def cpu_seconds(self):
        return cpu_seconds(self.pid)

    def signal(self, number):
        os.kill(self.pid, number)

    def sigusr1(self, send=None):
        """Sends SIGUSR1 to the process, or has send() send it, and returns stdout up to
        the handler's line.

        ThreadSanitizer's runtime (LLVM 14) defers a signal that lands outside a call it
        knows to block, and now and then never runs it (a few in a hundred when the thread
        is just entering poll; a bare program that waits in poll shows the same). Under it
        only, the signal is sent again when its line is 5 s late."""
        send = send or (lambda: self.signal(signal.SIGUSR1))
        if os.environ.get("FBSHOT_TEST_TSAN") == "1":
            for _ in range(10):
                send()
                with contextlib.suppress(AssertionError):
                    return self.read_until(SIGNAL_LINE, timeout=5)
        send()
        return self.read_until(SIGNAL_LINE)

    def wait(self, timeout=None):
        """Waits for the end and returns the exit status and the rest of stdout; fails the
        test when the program has not ended in timeout seconds (WAIT)."""
        timeout = WAIT if timeout is None else timeout
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            came = self.quiet_for(0.1) if self.stdout else "(not a pipe)"
            raise AssertionError("no end of the program in %g s; stdout since the last read: %s"
                                 % (timeout, shown(came))) from None
        return status, self.stdout.read_to_end()

    def stderr(self):
        return self.process.stderr.read().decode("latin-1")

    def wait_for_trace(self, done, what):
        """Waits until done(trace) holds; fails the test, saying what it waited for and the
        trace, when it does not within WAIT seconds."""
        wait_until(lambda: done(self.trace()), what, came=self.trace)

    def wait_for_call(self, call):
        """Waits until the trace shows call."""
        self.wait_for_trace(lambda trace: call in trace, call)

    def wait_in_call(self, call):
        """Waits until the trace shows call and the stand-in has closed the trace file
        after writing its line, so that a look at what the program holds finds the call's
        own state, not the trace file on a free number."""
        self.wait_for_call(call)
        wait_until(lambda: not self.holds_trace(), "the trace file closed after " + call)

    def holds_trace(self):
        folder = "/proc/%d/fd" % self.pid
        for fd in os.listdir(folder):
            with contextlib.suppress(OSError):
                if os.readlink(os.path.join(folder, fd)) == self.trace_path:
                    return True
        return False

    def trace(self):
        return read_trace(self.trace_path)

    def close(self):
        kill(self.process)
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            with contextlib.suppress(OSError):
                if stream is not None:
                    stream.close()
        self.folder.cleanup()
