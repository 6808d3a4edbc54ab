"""Runs the built test_fbshot (through the emulator in a cross build) and spells out its exact output.

Each test file is started by CTest as: test_X.py [--only TEST]... PROGRAM NO_THREAD_PROGRAM [EMULATOR...]
By hand, --row NAME (once or more) runs only the rows of that name of a test's table.
A run whose every test was skipped, whole or in each of its subtests, exits with SKIPPED (77,
the tests' SKIP_RETURN_CODE); every skip is named with its reason on the last lines of stderr.
Run as a script, "fbshot.py X..." lists the tests of each test_X.py (one CTest test each) as
lines "X Class.method".

A test waits a few seconds (WAIT) for what the program does at once: a reply, its end, a
thread, a trace line; output that never comes fails the test then, with what came instead.
Builds that run the program slower (an emulator, a sanitizer, Valgrind) set
FBSHOT_TEST_SLOWDOWN, the factor by which every such wait grows.
"""
import contextlib
import fcntl
import os
import random
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

PROGRAM = []
NO_THREAD_PROGRAM = []
ROWS_CHOSEN = []
SKIPPED = 77
SLOWDOWN = float(os.environ.get("FBSHOT_TEST_SLOWDOWN") or 1)
WAIT = 5 * SLOWDOWN
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SOURCE_DIR = "hardware/camera/hal/adapter/Scenario/Shot/FBShot/TestFBShot"


def readme_session(part):
    """A part of the session that README.md shows (input, stdout, start or trace), as
    scripts/readme-session.sh prints it: the README is the one place of that text."""
    done = subprocess.run(["bash", os.path.join(ROOT, "scripts", "readme-session.sh"), part],
                          capture_output=True, check=False)
    if done.returncode != 0:
        sys.exit("scripts/readme-session.sh %s: %s" % (part, done.stderr.decode("latin-1")))
    return done.stdout.decode("latin-1")


# The banner line, then the help screen: the README's session before its first prompt.
BANNER, HELP = readme_session("start").split("\n", 1)
BANNER += "\n"
PROMPT = "Input Cmd#"
INVALID = "Invalid Command\n"
EXIT = "Exit From CLI\n"
SIGNAL_LINE = "This signal is 10 \n"

SENSOR_UP = ["SensorHal::createInstance", "SensorHal::prepare",
             "SensorHal::control 1 4096 0 0 0", "SensorHal::start"]
SENSOR_DOWN = ["SensorHal::stop", "SensorHal::release"]


def session(*replies):
    """Whole stdout of a run: banner, help, then a prompt before each reply and a last one."""
    return BANNER + HELP + "".join(PROMPT + reply for reply in replies) + PROMPT


def traced(*console_calls):
    """Whole trace of a run that ends normally, with the console's own calls in between."""
    return SENSOR_UP + list(console_calls) + SENSOR_DOWN


def log_entry(record_name, message):
    """The stderr line of the program's log call that uses record_name."""
    path = os.path.join(SOURCE_DIR, "test_fbshot.cpp")
    with open(os.path.join(ROOT, path)) as source:
        lines = source.read().split("\n")
    start = next(i for i, text in enumerate(lines) if "&" + record_name in text)
    number = next(i for i in range(start, len(lines)) if "__LINE__" in lines[i]) + 1
    signature = "int main_singleshot(int, char**)"
    return "E/QuorvelTest: [%s] %s (%s){#%d:%s}\r\n" % (signature, message, signature, number, path)


def with_write_shim(test, log_path, env=None):
    """env (further variables, or None) with the write shim preloaded into the program,
    logging each write to stdout in log_path; skips test when no shim is named. Under the
    emulator the shim, built for the target, is handed to the emulated program through the
    emulator's own variable, as the emulator itself cannot load it. Valgrind's launchers load
    it too, and are told to leave its settings in place for the program."""
    shim = os.environ.get("FBSHOT_WRITE_SHIM")
    if not shim:
        test.skipTest("FBSHOT_WRITE_SHIM names no write shim")
    env = dict(env or {}, FBSHOT_WRITE_LOG=log_path)
    if under_emulator():
        env["QEMU_SET_ENV"] = "LD_PRELOAD=" + shim
    else:
        env["LD_PRELOAD"] = shim
    if under_valgrind():
        env["FBSHOT_WRITE_SHIM_KEEP"] = "1"
    # AddressSanitizer's runtime otherwise refuses a library loaded ahead of it.
    env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    return env


def under_valgrind():
    """True when the program runs under Valgrind."""
    return any(os.path.basename(part) == "valgrind" for part in PROGRAM[:-1])


def under_emulator():
    """True when the program runs as another machine's code under an emulator (qemu-user)."""
    return len(PROGRAM) > 1 and not under_valgrind()


def read_write_log(path):
    """The writes to stdout that the write shim logged: (bytes asked, bytes taken or -1)."""
    with open(path) as log:
        return [tuple(int(value) for value in line.split()) for line in log]


class Result:
    def __init__(self, status, stdout, stderr, trace):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.trace = trace


@contextlib.contextmanager
def trace_file():
    """A path for the stand-ins' trace, in a scratch folder removed afterwards."""
    with tempfile.TemporaryDirectory() as scratch:
        yield os.path.join(scratch, "trace")


def read_trace(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return f.read().splitlines()


def environment(trace_path, extra):
    env = dict(os.environ)
    env.pop("FBSHOT_STUB_NO_SENSOR", None)
    env["FBSHOT_STUB_TRACE"] = trace_path
    env.update(extra or {})
    return env


def thread_ids(pid):
    """The IDs of process pid's threads now."""
    return set(os.listdir("/proc/%d/task" % pid))


def read_until_a_thread_ends(fd, pid, threads, timeout=None):
    """Reads fd until one of threads (thread_ids(pid), taken earlier) has ended, and then all
    that is left in it: what that thread wrote is there by then. Returns the bytes; fails
    after timeout seconds (WAIT), with what came."""
    timeout = WAIT if timeout is None else timeout
    seen = b""
    deadline = time.monotonic() + timeout
    while True:
        # Looked at before the read, so that the read finds all the thread wrote.
        ended = not threads <= thread_ids(pid)
        while select.select([fd], [], [], 0)[0]:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            seen += chunk
        if ended:
            return seen
        if time.monotonic() > deadline:
            raise AssertionError("no thread of %s ended in %g s; got %r"
                                 % (sorted(threads), timeout, seen))
        select.select([fd], [], [], 0.01)


def run(stdin, args=(), env=None, program=None, timeout=None, **popen):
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
    with trace_file() as trace_path:
        try:
            done = subprocess.run((program or PROGRAM) + list(args), timeout=timeout,
                                  env=environment(trace_path, env), **popen)
        except subprocess.TimeoutExpired as late:
            raise AssertionError("the program did not end in %g s; stdout %r, stderr %r" % (
                timeout, late.stdout or b"", late.stderr or b"")) from None
        return Result(done.returncode, (done.stdout or b"").decode("latin-1"),
                      done.stderr.decode("latin-1"), read_trace(trace_path))


def read_from(fd, until=None, timeout=None):
    """Reads fd (a pipe or a socket) until the text until has arrived, or to its end when until
    is None, and returns all that came; fails the test when that has not happened in timeout
    seconds (WAIT), or when the end comes first."""
    timeout = WAIT if timeout is None else timeout
    wanted = None if until is None else until.encode("latin-1")
    seen = b""
    deadline = time.monotonic() + timeout
    while wanted is None or wanted not in seen:
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError("%s in %g s; got %r" % (
                "no end" if wanted is None else "no %r" % until, timeout, seen))
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            chunk = os.read(fd, 65536)
            if not chunk:
                if wanted is None:
                    break
                raise AssertionError("ended before %r; got %r" % (until, seen))
            seen += chunk
    return seen.decode("latin-1")


def kill(process):
    """Ends process, which would not end by itself, at once and waits for it: by SIGKILL, or
    in the coverage build (FBSHOT_TEST_COVERAGE) by SIGABRT, on which the program writes its
    coverage counters before it ends, so that what the run reached since its last periodic
    write counts too (SIGKILL after WAIT seconds, should that not end it)."""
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
        raise AssertionError("the program did not end in %g s" % timeout) from None


class Live:
    """The program running with its stdin held open, for driving it step by step."""

    def __init__(self, args=(), env=None, program=None, **popen):
        """Starts the program with pipes for stdin, stdout and stderr, or what popen says."""
        self.scratch = tempfile.TemporaryDirectory()
        self.trace_path = os.path.join(self.scratch.name, "trace")
        for stream in ("stdin", "stdout", "stderr"):
            popen.setdefault(stream, subprocess.PIPE)
        self.process = subprocess.Popen((program or PROGRAM) + list(args),
                                        env=environment(self.trace_path, env), **popen)
        self.seen = b""

    def read_until(self, text, timeout=None):
        """Reads stdout until text has arrived and returns what came since the last call;
        fails the test when it has not come in timeout seconds (WAIT)."""
        timeout = WAIT if timeout is None else timeout
        wanted = text.encode("latin-1")
        deadline = time.monotonic() + timeout
        fd = self.process.stdout.fileno()
        while wanted not in self.seen:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no %r on stdout in %g s; got %r" % (text, timeout, self.seen))
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 65536)
                if not chunk:
                    raise AssertionError("stdout ended before %r; got %r" % (text, self.seen))
                self.seen += chunk
        end = self.seen.index(wanted) + len(wanted)
        taken, self.seen = self.seen[:end], self.seen[end:]
        return taken.decode("latin-1")

    def quiet_for(self, seconds):
        """Returns whatever stdout brings within seconds."""
        fd = self.process.stdout.fileno()
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                break
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            self.seen += chunk
        taken, self.seen = self.seen, b""
        return taken.decode("latin-1")

    def threads(self):
        """The IDs of the program's threads now."""
        return thread_ids(self.process.pid)

    def until_one_ends(self, threads, timeout=None):
        """Returns what stdout brings until one of threads (IDs from threads()) has ended, and
        then all that is left in the pipe (read_until_a_thread_ends)."""
        self.seen += read_until_a_thread_ends(self.process.stdout.fileno(), self.process.pid,
                                              threads, timeout)
        taken, self.seen = self.seen, b""
        return taken.decode("latin-1")

    def send(self, text):
        self.process.stdin.write(text.encode("latin-1"))
        self.process.stdin.flush()

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.process.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def signal(self, number):
        os.kill(self.process.pid, number)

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
                try:
                    return self.read_until(SIGNAL_LINE, timeout=5)
                except AssertionError:
                    pass
        send()
        return self.read_until(SIGNAL_LINE)

    def wait(self, timeout=None):
        """Waits for the end and returns the exit status and the rest of stdout; fails the
        test when the program has not ended in timeout seconds (WAIT)."""
        timeout = WAIT if timeout is None else timeout
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            came = self.quiet_for(0.1) if self.process.stdout else "(not a pipe)"
            raise AssertionError("the program did not end in %g s; stdout since the last read: %r"
                                 % (timeout, came)) from None
        rest = self.seen + self.process.stdout.read()
        self.seen = b""
        return status, rest.decode("latin-1")

    def stderr(self):
        return self.process.stderr.read().decode("latin-1")

    def wait_for_trace(self, done, what):
        """Waits until done(trace) holds; fails the test, saying what it waited for and the
        trace, when it does not within WAIT seconds."""
        deadline = time.monotonic() + WAIT
        while not done(self.trace()):
            if time.monotonic() > deadline:
                raise AssertionError("%s not in %g s; trace %r" % (what, WAIT, self.trace()))
            time.sleep(0.01)

    def wait_for_call(self, call):
        """Waits until the trace shows call."""
        self.wait_for_trace(lambda trace: call in trace, call)

    def trace(self):
        return read_trace(self.trace_path)

    def close(self):
        kill(self.process)
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            try:
                if stream is not None:
                    stream.close()
            except OSError:
                pass
        self.scratch.cleanup()


def around(text, part, lines=3):
    """The lines of text around each occurrence of part (lines before and after the line it
    starts on), or, when part does not occur, its last lines; "..." between pieces."""
    all_lines = text.splitlines(keepends=True)
    hits, at = [], text.find(part)
    while at >= 0:
        hits.append(text.count("\n", 0, at))
        at = text.find(part, at + 1)
    if not hits:
        return "".join(all_lines[-lines:])
    pieces = []
    for hit in hits:
        first, last = max(0, hit - lines), hit + lines + 1
        if pieces and first <= pieces[-1][1]:
            pieces[-1][1] = last
        else:
            pieces.append([first, last])
    return "...\n".join("".join(all_lines[first:last]) for first, last in pieces)


def program_slots():
    """How many cases (rows, rounds, whole tests) the end-to-end tests of a build run at once,
    all together, and so about how many programs: FBSHOT_TEST_JOBS, else CTEST_PARALLEL_LEVEL,
    else the cores this process may use."""
    return int(os.environ.get("FBSHOT_TEST_JOBS") or os.environ.get("CTEST_PARALLEL_LEVEL")
               or len(os.sched_getaffinity(0)))


class Unshared:
    """A slot of no shared folder: a run by hand, bounded by program_slots() alone."""

    def close(self):
        pass


def free_slot():
    """Takes a free one of the program_slots() slots of the folder FBSHOT_TEST_SLOTS, which
    the end-to-end tests of a build share, and returns it (close() gives it back), or None
    when every one is taken. A slot is a file locked with flock(2), so that the kernel gives
    back those of a test that dies. Without FBSHOT_TEST_SLOTS every slot is free."""
    folder = os.environ.get("FBSHOT_TEST_SLOTS")
    if not folder:
        return Unshared()
    os.makedirs(folder, exist_ok=True)
    numbers = list(range(program_slots()))
    random.shuffle(numbers)
    for number in numbers:
        slot = open(os.path.join(folder, "slot-%d" % number), "a")
        try:
            fcntl.flock(slot, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return slot
        except OSError:
            slot.close()
    return None


def take_slot():
    """Waits for a free slot and returns it."""
    while True:
        slot = free_slot()
        if slot is not None:
            return slot
        time.sleep(0.005)


# The ends of the programs that the case running on this thread started (run_cases).
CASE = threading.local()


def run_cases(functions, attempt):
    """Calls attempt(function) for each of functions and returns the results in order: one
    at a time on the slot that the test holds, and beside it as many more at once as
    program_slots() allows and slots are free, each on a slot taken for it and given back after
    it, so that a test waiting for its first slot soon gets one. The programs that a case
    starts with ProgramTest.live() end with it."""
    results = [None] * len(functions)
    pending = list(range(len(functions)))
    lock = threading.Lock()

    def next_case():
        with lock:
            return pending.pop(0) if pending else None

    def one_case(number):
        CASE.ends = []
        try:
            results[number] = attempt(functions[number])
        finally:
            ends, CASE.ends = CASE.ends, None
            for end in reversed(ends):
                end()

    def on_own_slot():
        number = next_case()
        while number is not None:
            one_case(number)
            number = next_case()

    def on_slot(number, slot):
        try:
            one_case(number)
        finally:
            slot.close()

    threads = [threading.Thread(target=on_own_slot)]
    threads[0].start()
    while pending and threads[0].is_alive():
        if sum(thread.is_alive() for thread in threads) < program_slots():
            slot = free_slot()
            number = None if slot is None else next_case()
            if number is not None:
                threads.append(threading.Thread(target=on_slot, args=(number, slot)))
                threads[-1].start()
            elif slot is not None:
                slot.close()
        time.sleep(0.02)
    for thread in threads:
        thread.join()
    return results


class ProgramTest(unittest.TestCase):
    maxDiff = None

    def run_each(self, cases):
        """Runs each case (subtest parameters, function) up to program_slots() at a time, then
        reports each as its own subtest, in order, with what its function raised. With rows
        chosen (--row), the rows of a table (cases named by msg) are only those; a chosen name
        that the table does not have fails the test, listing the names it has."""
        named = [params["msg"] for params, _ in cases if "msg" in params]
        if ROWS_CHOSEN and named:
            missing = [name for name in ROWS_CHOSEN if name not in named]
            if missing:
                self.fail("no row named %s (--only names the test whose table has it); "
                          "the rows are:\n%s"
                          % (", ".join(map(repr, missing)), "\n".join(map(repr, named))))
            cases = [case for case in cases if case[0].get("msg") in ROWS_CHOSEN]
        def attempt(function):
            try:
                function()
            except Exception as error:  # reported below, in the test's own thread
                return error
            return None

        outcomes = run_cases([function for _, function in cases], attempt)
        for (params, _), error in zip(cases, outcomes):
            with self.subTest(**params):
                if error is not None:
                    raise error

    def run_rounds(self, count, round_body):
        """Runs round_body(round) for round 0 .. count - 1, several at once on threads: the
        rounds must not depend on each other, and round_body asserts but opens no subtest.
        Each round is its own subtest (round=N) with its own failure. Once a round has
        failed, the rounds not yet started are left out (one skipped subtest says how many):
        a fault that fails every round then costs one round's waits, not all of them."""
        failed = threading.Event()
        left_out = []

        def attempt(number):
            if failed.is_set():
                left_out.append(number)
                return
            try:
                round_body(number)
            except BaseException:
                failed.set()
                raise

        self.run_each([({"round": n}, lambda n=n: attempt(n)) for n in range(count)])
        if left_out:
            with self.subTest(rounds_left_out=len(left_out)):
                self.skipTest("%d of %d rounds not run after a failed one" % (len(left_out), count))

    def assertStartsWith(self, text, start):
        """Fails unless text begins with start, showing start against text's beginning of
        the same length, as a diff."""
        self.assertEqual(text[:len(start)], start, "the text does not begin as expected")

    def assertEndsWith(self, text, endings):
        """Fails unless text ends with one of endings, naming them and showing text's last
        line, where it differs."""
        if not text.endswith(tuple(endings)):
            last_line = text[text.rfind("\n", 0, len(text) - 1) + 1:]
            self.fail("expected the text to end with one of %r; its last line is %r"
                      % (tuple(endings), last_line))

    def assertCountOnce(self, text, part):
        """Fails unless part is in text exactly once, showing the lines around each time it
        is, or text's last lines when it is not."""
        count = text.count(part)
        if count != 1:
            self.fail("expected %r once, found it %d times in:\n%s" % (part, count, around(text, part)))

    def live(self, **kwargs):
        """The program started as Live, ended when the case of run_each that started it
        ends, else when the test does."""
        console = Live(**kwargs)
        ends = getattr(CASE, "ends", None)
        (self.addCleanup if ends is None else ends.append)(console.close)
        return console

    def check_rows(self, rows):
        """Runs each row (name, input, replies, console trace), several at once, and compares
        the whole stdout, the trace, stderr and the exit status exactly."""
        def check(stdin, replies, calls):
            result = run(stdin)
            self.assertEqual(result.stdout, session(*replies))
            self.assertEqual(result.trace, traced(*calls))
            self.assertEqual(result.stderr, "")
            self.assertEqual(result.status, 0)

        self.run_each([({"msg": row[0]}, lambda row=row: check(*row[1:])) for row in rows])


def test_names(suite):
    """The names (Class.method) of every test in suite."""
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from test_names(test)
        else:
            yield test.id().split(".", 1)[1]


class Outcomes(unittest.TextTestResult):
    """unittest's verbose result that also keeps what was skipped, and which tests had a
    subtest that passed."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.skips = {}  # {(test id, reason): [the subtests skipped for it, "" for the test]}
        self.subtest_passed = set()  # ids of the tests of which a subtest passed

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        case = getattr(test, "test_case", test)  # a subtest's test
        self.skips.setdefault((case.id(), reason), []).append(test.id()[len(case.id()):].strip())

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is None:
            self.subtest_passed.add(test.id())


class Runner(unittest.TextTestRunner):
    resultclass = Outcomes


def report_skips(result):
    """Prints on stderr a line "skipped: Class.method[ subtests]: reason" for each test and
    reason that result skipped it or some of its subtests for; returns whether every test that
    ran was skipped, whole or in each of its subtests (none failed, none passed)."""
    for (test_id, reason), subtests in result.skips.items():
        where = " ".join([test_id.split(".", 1)[1]] + [part for part in subtests if part])
        print("skipped: %s: %s" % (where, reason), file=sys.stderr)
    skipped = {test_id for test_id, _ in result.skips} - result.subtest_passed
    return result.wasSuccessful() and result.testsRun > 0 and len(skipped) == result.testsRun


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


def main():
    """Takes the program paths from the command line and runs the file's tests, or those
    named with --only, with only the table rows named with --row; exits with the usage line
    on arguments it cannot take, 1 when a test failed, SKIPPED when every test skipped."""
    global PROGRAM, NO_THREAD_PROGRAM
    args = sys.argv[1:]
    only = []
    while len(args) >= 2 and args[0] in ("--only", "--row"):
        (only if args[0] == "--only" else ROWS_CHOSEN).append(args[1])
        args = args[2:]
    if len(args) < 2 or args[0].startswith("-"):
        sys.exit("usage: %s [--only TEST]... [--row NAME]... PROGRAM NO_THREAD_PROGRAM [EMULATOR...]"
                 % sys.argv[0])
    emulator = args[2:]
    PROGRAM = emulator + [args[0]]
    NO_THREAD_PROGRAM = emulator + [args[1]]
    start_watcher()
    # The test's own slot, held to its end: with the slots it takes for more cases at once,
    # the build's end-to-end tests run at most program_slots() cases at once.
    own_slot = take_slot()  # held, not used: its lock lasts while it does
    result = unittest.main(argv=[sys.argv[0], "-v"] + only, testRunner=Runner, exit=False).result
    every_test_skipped = report_skips(result)
    sys.exit(1 if not result.wasSuccessful() else SKIPPED if every_test_skipped else 0)


def list_tests(names):
    """Prints "X Class.method" for each test of each test_X.py; a file without tests is an error."""
    for name in names:
        module = __import__("test_" + name)
        found = list(test_names(unittest.defaultTestLoader.loadTestsFromModule(module)))
        if not found:
            sys.exit("test_%s.py has no tests" % name)
        for test in found:
            print(name, test)


if __name__ == "__main__":
    list_tests(sys.argv[1:])
