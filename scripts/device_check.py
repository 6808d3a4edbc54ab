"""Runs test_fbshot on an Android device through adb and compares its output with the tests' own.

scripts/device-check.sh starts it (see docs/device.md, "The device check"). Every wait is
bounded here, on the host: the device's shell has no timeout.
"""
import concurrent.futures
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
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


def adb(args, timeout, what=None):
    """Runs $ADB with args, within timeout seconds; returns its stdout. Raises Stop, starting
    with what (else the command), when adb fails or does not answer in time."""
    what = what or "adb " + " ".join(args[:1])
    try:
        done = subprocess.run(ADB + args, capture_output=True, timeout=timeout,
                              stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        raise Stop("%s: adb did not answer in %g s" % (what, timeout)) from None
    if done.returncode != 0:
        message = (done.stderr or done.stdout).decode("latin-1").strip().splitlines()
        raise Stop("%s: %s" % (what, message[0] if message else "adb failed with status %d"
                                % done.returncode))
    return done.stdout.decode("latin-1")


def show(line):
    """A line as Python writes a string: its line feed, CR, tabs and other bytes visible."""
    return repr(line.decode("latin-1"))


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
    should) and wrote err on stderr: one line when it passed; else the line naming it and
    why, with the last line that came out and the first of stderr when the run went wrong,
    then the first difference. Returns (passed, lines)."""
    if got == expected and problem is None:
        return True, ["passed: " + name]
    if problem is None:
        why = "stdout differs"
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


def run_row(work, number):
    """Runs the program on the device with the row's input file as stdin and its stdout,
    stderr, process ID and status in files out/NUMBER*; kills it after WAIT seconds, marking
    it late (out/NUMBER.late)."""
    base = "out/%d" % number
    run = ("cd %s && (./test_fbshot <in/%d >%s 2>%s.err & echo $! >%s.pid; wait $!; "
           "echo $? >%s.status)" % (shlex.quote(work), number, base, base, base, base))
    terminal = subprocess.Popen(ADB + ["shell", run], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        terminal.wait(WAIT)
    except subprocess.TimeoutExpired:
        # The kill goes while the run's terminal is open: its hang-up would end the program
        # by SIGHUP first, and hide that it was late.
        adb(["shell", "cd %s && [ -e %s.status ] || { echo >%s.late; read p <%s.pid && "
             "kill -9 $p; }" % (shlex.quote(work), base, base, base)], WAIT,
            "killing a run that did not end")
        try:
            terminal.wait(WAIT)
        except subprocess.TimeoutExpired:
            terminal.kill()
            terminal.wait()


def row_result(local, number):
    """(stdout, problem, stderr) of the row's run, from its files pulled into local/out:
    problem None for a run that ended with status 0."""
    base = os.path.join(local, "out", str(number))
    text = (read(base + ".status") or b"").strip()
    status = int(text) if text.isdigit() else None
    # A run that ended by itself in the moment before the kill wrote its own status.
    if read(base + ".late") is not None and status in (None, 128 + signal.SIGKILL):
        problem = "no end in %g s" % WAIT
    elif status != 0:
        problem = status_text(status) + " (expected 0)"
    else:
        problem = None
    return read(base) or b"", problem, read(base + ".err") or b""


def run_signal_check(work, expected, local):
    """Starts the program on the device with a stdin held open (a pipe from sleep), sends it
    SIGUSR1 once the first prompt is out, and once a line has come after the prompt and
    stdout has then stayed as it is for QUIET seconds, takes it; then kills the program.
    Returns (stdout, problem, stderr): problem None when the program was still running then, as it
    should be (its main thread keeps the sensor)."""
    folder = work + "/signal"
    pulled = os.path.join(local, "signal")
    hold = int(3 * WAIT) + 1
    start = ("cd %s && sleep %d 2>/dev/null | (sh -c 'echo $$ >signal/pid; "
             "exec ./test_fbshot >signal/out 2>signal/err'; echo $? >signal/status)"
             % (shlex.quote(work), hold))

    def fetch():
        """(stdout, stderr, pid, status) as the device has them now: None for a file that
        is not there yet."""
        adb(["pull", folder, local], WAIT, "adb pull of the signal's check")
        return tuple(read(os.path.join(pulled, name)) for name in ("out", "err", "pid", "status"))

    def ended(found, when):
        text = found[3].strip()
        return "ended %s SIGUSR1, with %s; its main thread should keep the sensor" % (
            when, status_text(int(text) if text.isdigit() else None))

    def until(done):
        """Fetches until done(stdout) holds or the program has ended; None after WAIT s."""
        deadline = time.monotonic() + WAIT
        while True:
            found = fetch()
            if done(found[0] or b"") or found[3] is not None:
                return found
            if time.monotonic() > deadline:
                return None
            time.sleep(0.1)

    terminal = subprocess.Popen(ADB + ["shell", start], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pid = None
    try:
        first_prompt = end_to_end().PROMPT.encode("latin-1")
        prompt = expected[:expected.index(first_prompt) + len(first_prompt)]
        found = until(lambda out: out.startswith(prompt))
        if found is None:
            found = fetch()
            return found[0] or b"", "no prompt in %g s" % WAIT, found[1] or b""
        if found[3] is not None:
            return found[0] or b"", ended(found, "before"), found[1] or b""
        if not (found[2] or b"").strip().isdigit():
            return found[0] or b"", "no process ID came back", found[1] or b""
        pid = int(found[2])
        adb(["shell", "kill -USR1 %d" % pid], WAIT, "sending SIGUSR1")
        # A whole line after the prompt, the signal's or another.
        found = until(lambda out: b"\n" in out[len(prompt):])
        if found is None:
            found = fetch()
            return found[0] or b"", "no line after SIGUSR1 in %g s" % WAIT, found[1] or b""
        before = None
        while found[0] != before and found[3] is None:
            before = found[0]
            time.sleep(QUIET)
            found = fetch()
        return (found[0] or b"", None if found[3] is None else ended(found, "after"),
                found[1] or b"")
    finally:
        if pid is not None:
            adb(["shell", "kill -9 %d" % pid], WAIT, "ending the signal's check")
        terminal.kill()
        terminal.wait()


def check(program):
    """Runs every check on the device; prints a line per check and the counts. Returns the
    exit status: 0 when all passed, else 1. Raises Stop when the device cannot be used."""
    if not ADB or not shutil.which(ADB[0]):
        raise Stop("no adb: %r is not a command here (ADB names the adb to use)"
                   % " ".join(ADB))
    state = adb(["get-state"], WAIT, "no device").strip()
    if state != "device":
        raise Stop("no device: adb get-state says %r" % state)
    if not os.path.isfile(program):
        raise Stop("no program: %s is not a file (build it as docs/device.md says, or name it)"
                   % program)
    listed = list(checks())
    rows = [number for number, (_, stdin, _) in enumerate(listed) if stdin is not None]
    signal_check = next(number for number, (_, stdin, _) in enumerate(listed) if stdin is None)
    work = "%s/fbshot-check-%d-%d" % (DEVICE_DIR, os.getpid(), int(time.time()))
    with tempfile.TemporaryDirectory() as local:
        inputs = os.path.join(local, "in")
        os.mkdir(inputs)
        for number in rows:
            with open(os.path.join(inputs, str(number)), "wb") as file:
                file.write(listed[number][1])
        adb(["push", program, work + "/test_fbshot"], WAIT, "the device refused the push")
        finished = False
        try:
            adb(["push", inputs, work + "/in"], WAIT, "the device refused the push")
            adb(["shell", "cd %s && chmod 755 test_fbshot && mkdir out signal"
                 % shlex.quote(work)], WAIT, "making the program executable")
            # JOBS programs at once, the signal's check among them.
            with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
                signal_side = pool.submit(guarded, run_signal_check, work,
                                          listed[signal_check][2], local)
                runs = [pool.submit(guarded, run_row, work, number) for number in rows]
            for outcome in [signal_side.result()] + [run.result() for run in runs]:
                if isinstance(outcome, Stop):
                    raise outcome
            adb(["pull", work + "/out", local], WAIT, "adb pull of the results")
            results = {number: row_result(local, number) for number in rows}
            results[signal_check] = signal_side.result()
            finished = True
        finally:
            # A failure to remove the folder is told when nothing else went wrong first.
            try:
                adb(["shell", "rm -r %s" % shlex.quote(work)], WAIT, "removing %s" % work)
            except Stop:
                if finished:
                    raise
    failed = 0
    for number, (name, _, expected) in enumerate(listed):
        passed, lines = verdict(name, expected, *results[number])
        failed += not passed
        print("\n".join(lines))
    print("%d passed, %d failed" % (len(listed) - failed, failed))
    return 0 if failed == 0 else 1


def guarded(function, *args):
    """function(*args), or the Stop it raised."""
    try:
        return function(*args)
    except Stop as stop:
        return stop


def main():
    """Exits 0 when every check passed, 1 when one failed, 2 (with one line on stderr) when
    the device cannot be used."""
    global ADB, WAIT, JOBS, DEVICE_DIR
    args = sys.argv[1:]
    if len(args) > 1 or (args and args[0].startswith("-")):
        print("usage: scripts/device-check.sh [PROGRAM]", file=sys.stderr)
        sys.exit(2)
    ADB = shlex.split(os.environ.get("ADB") or "adb")
    try:
        WAIT = float(os.environ.get("FBSHOT_DEVICE_WAIT") or DEFAULT_WAIT)
        JOBS = int(os.environ.get("FBSHOT_DEVICE_JOBS") or DEFAULT_JOBS)
    except ValueError:
        WAIT = JOBS = 0
    if not (WAIT > 0 and JOBS > 0):
        print("FBSHOT_DEVICE_WAIT is a number of seconds and FBSHOT_DEVICE_JOBS a count, "
              "both above 0", file=sys.stderr)
        sys.exit(2)
    DEVICE_DIR = os.environ.get("FBSHOT_DEVICE_DIR") or "/data/local/tmp"
    try:
        sys.exit(check(args[0] if args else DEFAULT_PROGRAM))
    except Stop as stop:
        print(stop, file=sys.stderr)
        sys.exit(2)


ADB = ["adb"]
WAIT = DEFAULT_WAIT
JOBS = DEFAULT_JOBS
DEVICE_DIR = "/data/local/tmp"

if __name__ == "__main__":
    main()
