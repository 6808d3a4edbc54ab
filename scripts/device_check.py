"""Runs test_fbshot on an Android device through adb and compares its output with the tests' own.

scripts/device-check.sh starts it (see docs/device.md, "The device check"). Every wait is
bounded here, on the host: the device's shell has no timeout.
"""
import concurrent.futures
import errno
import os
import re
import secrets
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_PROGRAM = os.path.join(ROOT, "build", "device", "test_fbshot")
# Seconds that a run, and each adb command, may take (FBSHOT_DEVICE_WAIT).
DEFAULT_WAIT = 10
# Programs run at once on the device (FBSHOT_DEVICE_JOBS): one, as each brings up the camera.
DEFAULT_JOBS = 1
# How long stdout must stay as it is after the signal's line, in seconds.
QUIET = 1.0
SIGNAL_CHECK = "SIGUSR1 ends the console, the sensor kept"
# The characters of a line that the report shows; a longer one is cut, its length told.
SHOWN = 200
# The longest FBSHOT_DEVICE_WAIT, in seconds: a wait for adb is a poll(), whose timeout is
# milliseconds in a C int.
LONGEST_WAIT = (2 ** 31 - 1) // 1000
# The signals that end the check early, its folder on the device removed.
INTERRUPTS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)
# The signal's check's problem when stdout differs before the first prompt came.
START_DIFFERS = "its start differs"

# The capture rows run on the device: the defaults, and arguments of each kind.
CAPTURE_ROWS = ["no arguments", "mode only", "mode and size", "mode, size and image",
                "five arguments are ignored", "runs of spaces around three arguments",
                "digits then letters", "minus sign", "above int range", "0x prefix",
                "minus one", "far above 32 bits", "three captures"]


def end_to_end():
    """The end-to-end tests' harness, with its folder, tests/e2e, put on the path: the one
    place that reaches into the tests. checks() also takes rows there, of test_console's and
    test_capture's tables."""
    folder = os.path.join(ROOT, "tests", "e2e")
    if folder not in sys.path:
        sys.path.insert(0, folder)
    import harness
    return harness


def checks():
    """Yields (name, stdin, expected stdout) for each check, in bytes, from where the tests
    take them: the README's session, and rows of the end-to-end tables with the harness's
    expected stdout. The signal's check has None as its stdin: a stdin held open, the signal
    sent once the first prompt is out."""
    harness = end_to_end()
    import test_capture
    import test_console

    def latin1(text):
        return text.encode("latin-1")

    yield ("the README's session", latin1(harness.readme_session("input")),
           latin1(harness.readme_session("stdout")))
    rows = [("console", row) for row in test_console.ROWS]
    rows += [("capture", row) for row in test_capture.ROWS if row[0] in CAPTURE_ROWS]
    for table, (name, stdin, replies, _) in rows:
        yield "%s: %s" % (table, name), latin1(stdin), latin1(harness.session(*replies))
    yield SIGNAL_CHECK, None, latin1(harness.session() + harness.SIGNAL_LINE)


class Stop(Exception):
    """The check cannot go on (no adb, no device, a refused push, adb failing): the message."""


class Interrupted(BaseException):
    """A signal, the bound on the whole check, or stdout's reader gone, ends it early: (exit
    status, the reason, None when there is nothing to say)."""


# Set once the check is ending early: no run starts after it, and the waits give up.
STOPPING = threading.Event()
# The number of the signal that ends the check early, once one has come (interrupt()).
CAUGHT = []


def adb(args, timeout, what=None):
    """Runs $ADB with args, within timeout seconds, in a session of its own: a terminal's
    signals (a Ctrl-C) reach the script alone, which ends its adb commands itself. Returns its
    stdout. Raises Stop, starting with what (else the command), when adb fails or does not
    answer in time."""
    what = what or "adb " + " ".join(args[:1])
    try:
        process = subprocess.Popen(ADB + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
    except OSError as error:
        raise Stop("%s: adb cannot run: %s" % (what, error)) from None
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        end_group(process)
        process.stdout.close()
        process.stderr.close()
        raise Stop("%s: adb did not answer in %g s" % (what, timeout)) from None
    if process.returncode != 0:
        message = (stderr or stdout).decode("latin-1").strip().splitlines()
        raise Stop("%s: %s" % (what, message[0] if message else "adb failed with status %d"
                                % process.returncode))
    return stdout.decode("latin-1")


def end_group(process):
    """Kills process, which leads a session of its own, with all its group (an ADB that is a
    wrapper runs adb as a child of its own), and waits for it. The group is signalled only
    while process has not been waited for: until then its number is no other's."""
    if process.returncode is None:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    process.wait()


def show(line):
    """A line as Python writes a string: its line feed, CR, tabs and other bytes visible; one
    longer than SHOWN characters cut there, with its length."""
    if len(line) <= SHOWN:
        return repr(line.decode("latin-1"))
    return "%s... (%d characters)" % (repr(line[:SHOWN].decode("latin-1")), len(line))


def first_difference(expected, got, context=2):
    """The lines that show where got first differs from expected: a few same lines before,
    then the expected and the got lines from there."""
    want = expected.splitlines(keepends=True)
    have = got.splitlines(keepends=True)
    at = 0
    while at < len(want) and at < len(have) and want[at] == have[at]:
        at += 1
    lines = ["    stdout line %d differs (- expected, + got):" % (at + 1)]
    lines += ["        " + show(line) for line in want[max(0, at - context):at]]
    lines += ["      - " + show(line) for line in want[at:at + context]] or ["      - (the end)"]
    lines += ["      + " + show(line) for line in have[at:at + context]] or ["      + (the end)"]
    return lines


def status_text(status):
    """What a run's exit status says (None: no status came back), with the signal that ended
    the program when it is one."""
    what = "status %s" % status
    if status is not None and 128 < status < 128 + 64:
        try:
            what += " (%s)" % signal.Signals(status - 128).name
        except ValueError:
            pass
    return what


def verdict(name, expected, got, problem, err):
    """The report's lines for one check, whose run showed problem (None when it ended as it
    should) and wrote err on stderr, which must stay empty: one line when it passed; else the
    line naming it and why, with the last line that came out when the run went wrong and the
    first line of stderr, then the first difference. Returns (passed, lines)."""
    if got == expected and problem is None and not err:
        return True, ["passed: " + name]
    if problem is None:
        why = "stdout differs" if got != expected else "stderr is not empty"
    elif problem == START_DIFFERS:
        why = problem
    else:
        lines = got.splitlines(keepends=True)
        why = "%s; the last line out: %s" % (problem, show(lines[-1]) if lines else "none")
    first = err.splitlines()
    if first:
        why += "; stderr: " + show(first[0])
    report = ["FAILED: %s: %s" % (name, why)]
    if got != expected:
        report += first_difference(expected, got)
    return False, report


def read(path):
    """The bytes of the file at path, or None when there is none."""
    try:
        with open(path, "rb") as file:
            return file.read()
    except FileNotFoundError:
        return None


# Device-side: when process group $p still has a process, marks it ($f.left) and kills the
# group; then marks the group ended ($f.ended), and nothing signals $p again: once the group's
# last process has gone, the number is free, and soon another process's (the device reuses
# IDs within seconds). mksh's own kill takes a negative ID as a group's.
END_GROUP = "{ kill -0 -$p 2>/dev/null && { echo >$f.left; kill -9 -$p; }; echo >$f.ended; }"


def start(command, what):
    """Starts `adb shell command` in a session of its own (as adb() does), its output
    dropped. Raises Stop, naming what, when adb cannot run or the check is ending."""
    if STOPPING.is_set():
        raise Stop("%s: the check is ending" % what)
    try:
        return subprocess.Popen(ADB + ["shell", command], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
    except OSError as error:
        raise Stop("%s: adb cannot run: %s" % (what, error)) from None


def ended(process, deadline):
    """Waits for process until the monotonic clock reaches deadline, a tenth of a second at
    most: True once it has ended."""
    try:
        process.wait(max(0, min(0.1, deadline - time.monotonic())))
    except subprocess.TimeoutExpired:
        return False
    return True


def run_row(work, number, name):
    """Runs the program on the device, the leader of a process group of its own (mksh's
    set -m), with the row's input file as stdin and its stdout, stderr, process ID and status
    in files out/NUMBER*; once it has ended, a process left in its group is marked
    (out/NUMBER.left) and killed. Kills the group after WAIT seconds, marking the run late
    (out/NUMBER.late), or at once when the check is ending. Its adb shell has ended when this
    returns or raises Stop, which it does when adb fails."""
    base = "out/%d" % number
    run = ("cd %s || exit; set -m; ./test_fbshot <in/%d >%s 2>%s.err & p=$!; echo $p >%s.pid; "
           "wait $p; echo $? >%s.status; f=%s.pid; %s"
           % (shlex.quote(work), number, base, base, base, base, base, END_GROUP))
    terminal = start(run, "running %r" % name)
    try:
        deadline = time.monotonic() + WAIT
        while (time.monotonic() < deadline and not STOPPING.is_set()
               and not ended(terminal, deadline)):
            pass
        if terminal.poll() is None:
            # The kill goes while the run's terminal is open: the shell's end would hang the
            # run up first, and hide that it was late. Again every half second while the check
            # is ending: the run may not have written its process ID yet.
            deadline = time.monotonic() + WAIT
            while True:
                # Not once the run has ended, nor its group: the number may be another's.
                adb(["shell", "cd %s && [ -e %s.status ] || [ -e %s.pid.ended ] || "
                     "{ echo >%s.late; read p <%s.pid && kill -9 -$p; }"
                     % (shlex.quote(work), base, base, base, base)], WAIT,
                    "killing a run that did not end")
                again = time.monotonic() + 0.5 if STOPPING.is_set() else deadline
                while time.monotonic() < min(again, deadline) and not ended(terminal, deadline):
                    pass
                if terminal.poll() is not None or time.monotonic() > deadline:
                    break
    finally:
        # Given up on, or the kill's adb failing: the run's adb shell ends here.
        end_group(terminal)
    if terminal.returncode not in (0, -signal.SIGKILL):
        raise Stop("running %r: adb failed with status %d" % (name, terminal.returncode))


def row_result(local, number, name):
    """(stdout, problem, stderr) of the row's run, from its files pulled into local/out:
    problem None for a run that ended with status 0 and left no process running. Raises Stop
    when its results did not come back from the device."""
    base = os.path.join(local, "out", str(number))
    text = (read(base + ".status") or b"").strip()
    status = int(text) if text.isdigit() else None
    late = read(base + ".late") is not None
    if read(base) is None or (status is None and not late):
        raise Stop("the results of %r did not come back from the device" % name)
    # A run that ended by itself in the moment before the kill wrote its own status.
    if late and status in (None, 128 + signal.SIGKILL):
        problem = "no end in %g s" % WAIT
    elif status != 0:
        problem = status_text(status) + " (expected 0)"
    elif read(base + ".pid.left") is not None:
        problem = "a process it started was still running after it ended"
    else:
        problem = None
    return read(base) or b"", problem, read(base + ".err") or b""


def run_signal_check(work, expected, local):
    """Starts the program on the device with a stdin held open (a pipe from sleep), in a
    process group of its own (signal/pgid), sends it SIGUSR1 once the first prompt is out,
    and once a line has come after the prompt and stdout has then stayed as it is for QUIET
    seconds, takes it; then kills the group, however the check went. Each of those waits
    gives up after WAIT seconds. Returns (stdout, problem, stderr): problem None when the
    program was still running then, as it should be (its main thread keeps the sensor).
    Raises Stop when adb fails."""
    folder = work + "/signal"
    pulled = os.path.join(local, "signal")
    hold = int(3 * WAIT) + 1
    command = ("cd %s || exit; set -m; (sleep %d 2>/dev/null | (sh -c 'echo $$ >signal/pid; "
               "exec ./test_fbshot >signal/out 2>signal/err'; echo $? >signal/status)) & "
               "echo $! >signal/pgid; wait; echo >signal/pgid.ended" % (shlex.quote(work), hold))

    def fetch():
        """(stdout, stderr, pid, status) as the device has them now: None for a file that
        is not there yet. Raises Stop when the folder did not come back."""
        adb(["pull", folder, local], WAIT, "adb pull of the signal's check")
        if not os.path.isdir(pulled):
            raise Stop("the results of %r did not come back from the device" % SIGNAL_CHECK)
        return tuple(read(os.path.join(pulled, name)) for name in ("out", "err", "pid", "status"))

    def ended_when(found, when):
        """The problem of a program that ended when (before, after) SIGUSR1, from its status
        in found."""
        text = found[3].strip()
        return "ended %s SIGUSR1, with %s; its main thread should keep the sensor" % (
            when, status_text(int(text) if text.isdigit() else None))

    def until(done):
        """Fetches until done(stdout) holds or the program has ended; None after WAIT s."""
        deadline = time.monotonic() + WAIT
        while True:
            if STOPPING.is_set():
                raise Stop("the signal's check: the check is ending")
            found = fetch()
            if done(found[0] or b"") or found[3] is not None:
                return found
            if time.monotonic() > deadline:
                return None
            time.sleep(0.1)

    terminal = start(command, "starting the signal's check")
    try:
        first_prompt = end_to_end().PROMPT.encode("latin-1")
        prompt = expected[:expected.index(first_prompt) + len(first_prompt)]
        found = until(lambda out: out.startswith(prompt))
        if found is None:
            found = fetch()
            out = found[0] or b""
            why = "no prompt in %g s" % WAIT if prompt.startswith(out) else START_DIFFERS
            return out, why, found[1] or b""
        if found[3] is not None:
            return found[0] or b"", ended_when(found, "before"), found[1] or b""
        if not (found[2] or b"").strip().isdigit():
            return found[0] or b"", "no process ID came back", found[1] or b""
        # Only while the program runs: once it has ended, its number may be another's.
        said = adb(["shell", "cd %s && if [ -e signal/status ]; then echo ended; else "
                    "kill -USR1 %d; fi" % (shlex.quote(work), int(found[2]))], WAIT,
                   "sending SIGUSR1")
        if "ended" in [line.strip() for line in said.splitlines()]:
            found = fetch()
            return found[0] or b"", ended_when(found, "before"), found[1] or b""
        # A whole line after the prompt, the signal's or another.
        found = until(lambda out: b"\n" in out[len(prompt):])
        if found is None:
            found = fetch()
            return found[0] or b"", "no line after SIGUSR1 in %g s" % WAIT, found[1] or b""
        before = None
        deadline = time.monotonic() + WAIT
        while found[0] != before and found[3] is None:
            if time.monotonic() > deadline:
                return (found[0] or b"", "stdout still changing %g s after the line after "
                        "SIGUSR1" % WAIT, found[1] or b"")
            before = found[0]
            time.sleep(QUIET)
            found = fetch()
        return (found[0] or b"", None if found[3] is None else ended_when(found, "after"),
                found[1] or b"")
    finally:
        try:
            # Until its group is known: a check ended early (a signal to the script) may come
            # before the device's shell has written it. A group that has ended is not
            # signalled, nor is it by end_runs() once this has killed it.
            deadline = time.monotonic() + WAIT
            while ("ended" not in adb(
                    ["shell", "cd %s && read p <signal/pgid 2>/dev/null && "
                     "{ [ -e signal/pgid.ended ] || kill -9 -$p; } && echo >signal/pgid.ended && "
                     "echo ended" % shlex.quote(work)], WAIT, "ending the signal's check")
                   and terminal.poll() is None and time.monotonic() < deadline):
                time.sleep(0.1)
        finally:
            end_group(terminal)


def work_folder():
    """A device folder that no other run of the check names: this host's name, this
    process's ID and a random token."""
    host = re.sub(r"[^A-Za-z0-9.-]", "_", socket.gethostname())[:40]
    return "%s/fbshot-check-%s-%d-%s" % (DEVICE_DIR, host, os.getpid(), secrets.token_hex(6))


def end_runs(work):
    """Kills the process group of every run on the device that is still there, marking it
    (PIDFILE.left); a group already ended (PIDFILE.ended) is left alone, as its number may be
    another's now. Raises Stop when adb fails."""
    adb(["shell", "cd %s && for f in out/*.pid signal/pgid; do [ -e $f ] && [ ! -e $f.ended ] && "
         "read p <$f && %s; done; true" % (shlex.quote(work), END_GROUP)], WAIT, "ending the runs")


def remove(work):
    """Removes the device folder work. Raises Stop, with the device's first line, when adb
    fails or the removal did not work: adb's status is 0 whatever rm did, so the removal says
    in its output that it worked."""
    said = adb(["shell", "rm -r %s && echo removed" % shlex.quote(work)], WAIT,
               "removing %s" % work)
    lines = [line.strip() for line in said.splitlines() if line.strip()]
    if "removed" not in lines:
        raise Stop("removing %s: %s" % (work, lines[0] if lines else "the device said nothing"))


def check(program):
    """Runs every check on the device; prints a line per check and the counts. Returns the
    exit status: 0 when all passed, else 1. Raises Stop when the device cannot be used, and
    Interrupted when a signal came, each once the device folder is removed; Stop after the
    report when the folder's removal failed."""
    if not ADB or not shutil.which(ADB[0]):
        raise Stop("no adb: %r is not a command here (ADB names the adb to use)"
                   % " ".join(ADB))
    state = adb(["get-state"], WAIT, "no device").strip()
    stop_if_interrupted()
    if state != "device":
        raise Stop("no device: adb get-state says %r" % state)
    if not os.path.isfile(program):
        raise Stop("no program: %s is not a file (build it as docs/device.md says, or name it)"
                   % program)
    listed = list(checks())
    rows = [number for number, (_, stdin, _) in enumerate(listed) if stdin is not None]
    signal_check = next(number for number, (_, stdin, _) in enumerate(listed) if stdin is None)
    work = work_folder()
    with tempfile.TemporaryDirectory() as local:
        inputs = os.path.join(local, "in")
        os.mkdir(inputs)
        for number in rows:
            with open(os.path.join(inputs, str(number)), "wb") as file:
                file.write(listed[number][1])
        finished = False
        pool = None
        left = None
        try:
            adb(["push", program, work + "/test_fbshot"], WAIT, "the device refused the push")
            stop_if_interrupted()
            adb(["push", inputs, work + "/in"], WAIT, "the device refused the push")
            stop_if_interrupted()
            adb(["shell", "cd %s && chmod 755 test_fbshot && mkdir out signal"
                 % shlex.quote(work)], WAIT, "making the program executable")
            stop_if_interrupted()
            # JOBS programs at once, the signal's check among them; a signal is looked for
            # every tenth of a second while they run.
            pool = concurrent.futures.ThreadPoolExecutor(JOBS)
            signal_side = pool.submit(guarded, run_signal_check, work,
                                      listed[signal_check][2], local)
            runs = [pool.submit(guarded, run_row, work, number, listed[number][0])
                    for number in rows]
            while concurrent.futures.wait([signal_side] + runs, 0.1).not_done:
                stop_if_interrupted()
            stop_if_interrupted()
            for outcome in [signal_side.result()] + [run.result() for run in runs]:
                if isinstance(outcome, Stop):
                    raise outcome
            end_runs(work)
            adb(["pull", work + "/out", local], WAIT, "adb pull of the results")
            results = {number: row_result(local, number, listed[number][0])
                       for number in rows}
            results[signal_check] = signal_side.result()
            finished = True
        finally:
            if pool is not None:
                STOPPING.set()
                pool.shutdown(wait=False, cancel_futures=True)
            if not finished:
                # The runs still going end first, so that the threads waiting on them do.
                guarded(end_runs, work)
            if pool is not None:
                pool.shutdown()
            # A failure to remove the folder is told, after the report, when nothing else
            # went wrong first.
            try:
                remove(work)
            except Stop as stop:
                if finished:
                    left = stop
    stop_if_interrupted()
    failed = 0
    report = []
    for number, (name, _, expected) in enumerate(listed):
        passed, lines = verdict(name, expected, *results[number])
        failed += not passed
        report += lines
    report.append("%d passed, %d failed" % (len(listed) - failed, failed))
    tell(report)
    if left is not None:
        raise left
    return 0 if failed == 0 else 1


def tell(lines):
    """Writes lines to stdout. Raises Stop when stdout refuses them (a full disc, a closed
    terminal), and Interrupted, with 128 + SIGPIPE and nothing to say, when its reader has gone
    (a pipe closed early, as `| head -1` closes it), as SIGPIPE ends a tool. Either way stdout
    then goes to /dev/null, so that the exit's flush fails no more."""
    if sys.stdout is None:
        # Closed at the start: Python has no stream for it.
        raise Stop("stdout cannot be written: %s" % os.strerror(errno.EBADF))
    try:
        sys.stdout.write("".join(line + "\n" for line in lines))
        sys.stdout.flush()
    except OSError as error:
        to_null(sys.stdout)
        if isinstance(error, BrokenPipeError):
            raise Interrupted(128 + signal.SIGPIPE, None) from None
        raise Stop("stdout cannot be written: %s" % error.strerror) from None


def say(line):
    """Writes line to stderr. A stderr that refuses it (the terminal has closed) changes
    nothing: stderr then goes to /dev/null, so that the exit's flush fails no more."""
    if sys.stderr is None:
        # Closed at the start; print() would take stdout for it.
        return
    try:
        print(line, file=sys.stderr, flush=True)
    except OSError:
        to_null(sys.stderr)


def to_null(stream):
    """Points the file descriptor of stream at /dev/null, what stream still holds going there."""
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, stream.fileno())
    os.close(null)


def guarded(function, *args):
    """function(*args), or the Stop it raised."""
    try:
        return function(*args)
    except Stop as stop:
        return stop


def interrupt(number, _):
    """Notes a signal that ends the check early; further signals are ignored, and wait for
    the folder's removal. It raises nothing where the signal lands: inside the thread pool's
    start of a worker, say, that would leave a worker the pool does not know of running runs
    after the check's end. The main thread raises it at its next step (stop_if_interrupted)."""
    for each in INTERRUPTS + (signal.SIGALRM,):
        signal.signal(each, signal.SIG_IGN)
    CAUGHT.append(number)


def stop_if_interrupted():
    """Raises Interrupted once a signal has come: with status 128 + its number, or with 2 for
    the whole check's bound (SIGALRM)."""
    if not CAUGHT:
        return
    if CAUGHT[0] == signal.SIGALRM:
        raise Interrupted(2, "the whole check took more than %g s" % (WAIT * whole_bound()))
    raise Interrupted(128 + CAUGHT[0], signal.Signals(CAUGHT[0]).name)


def whole_bound():
    """The whole check's bound, in units of WAIT: each check may take three waits (its run,
    its kill and its end), and the steps around them one each."""
    return 3 * len(list(checks())) + 10


def settings():
    """Reads ADB, FBSHOT_DEVICE_WAIT, FBSHOT_DEVICE_JOBS and FBSHOT_DEVICE_DIR. Returns the
    message of the first that is wrong, else None."""
    global ADB, WAIT, JOBS, DEVICE_DIR
    try:
        ADB = shlex.split(os.environ.get("ADB") or "adb")
    except ValueError as error:
        return "ADB is split as the shell splits words, and cannot be: %s" % error
    try:
        WAIT = float(os.environ.get("FBSHOT_DEVICE_WAIT") or DEFAULT_WAIT)
        JOBS = int(os.environ.get("FBSHOT_DEVICE_JOBS") or DEFAULT_JOBS)
    except ValueError:
        WAIT = JOBS = 0
    if not (0 < WAIT <= LONGEST_WAIT and JOBS > 0):
        return ("FBSHOT_DEVICE_WAIT is a number of seconds, above 0 and at most %d, and "
                "FBSHOT_DEVICE_JOBS a count above 0" % LONGEST_WAIT)
    DEVICE_DIR = os.environ.get("FBSHOT_DEVICE_DIR") or "/data/local/tmp"
    if not DEVICE_DIR.startswith("/"):
        return "FBSHOT_DEVICE_DIR is a folder on the device from its root (/...): %r" % DEVICE_DIR
    return None


def main():
    """Exits 0 when every check passed, 1 when one failed, 2 (with one line on stderr) when
    the settings are wrong, the device cannot be used or the whole check took too long, and
    128 + the signal's number, with "interrupted: SIGNAL", on SIGINT, SIGTERM, SIGHUP or
    SIGQUIT. A
    stdout that cannot take the report gives 2 and one line, or 141 (128 + SIGPIPE) and none
    when its reader has gone. A line that stderr refuses changes no status."""
    args = sys.argv[1:]
    if len(args) > 1 or (args and args[0].startswith("-")):
        say("usage: scripts/device-check.sh [PROGRAM]")
        sys.exit(2)
    for each in INTERRUPTS + (signal.SIGALRM,):
        signal.signal(each, interrupt)
    try:
        wrong = settings()
        if wrong:
            say(wrong)
            sys.exit(2)
        signal.setitimer(signal.ITIMER_REAL, WAIT * whole_bound())
        try:
            status = check(args[0] if args else DEFAULT_PROGRAM)
        except Stop as stop:
            # A signal during the end of a check that could not go on ends it as well.
            stop_if_interrupted()
            say(stop)
            sys.exit(2)
        stop_if_interrupted()
        sys.exit(status)
    except Interrupted as interrupted:
        status, why = interrupted.args
        if why:
            say("interrupted: %s" % why)
        sys.exit(status)
    finally:
        # The whole check's bound ends with it: an alarm during Python's own end, its
        # handlers back to the defaults, would end the script with 142 instead.
        signal.setitimer(signal.ITIMER_REAL, 0)


ADB = ["adb"]
WAIT = DEFAULT_WAIT
JOBS = DEFAULT_JOBS
DEVICE_DIR = "/data/local/tmp"

if __name__ == "__main__":
    main()
