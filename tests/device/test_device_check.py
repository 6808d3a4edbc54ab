"""Runs scripts/device-check.sh through the stand-in adb: green on the program, red on a wrong
one and on a capture that hangs or crashes, status 2 when adb or the device fails.

    test_device_check.py PROGRAM [EMULATOR...]

The cases run side by side; each has a device folder of its own, which must be empty at its end,
with no process left running in it.
FBSHOT_TEST_SLOWDOWN grows every wait, as for the end-to-end tests.
"""
import concurrent.futures
import fcntl
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import device_cases
from device_cases import HANGS_DEAF, HERE, ROOT, SCRIPT, STAND_IN, device_check, harness
# The stand-in as ADB: this interpreter, without the site packages' start-up (most of the time
# of a start, and the cases start it hundreds of times).
STAND_IN_COMMAND = shlex.join([sys.executable, "-S", STAND_IN])
SLOWDOWN = harness.SLOWDOWN
# A healthy run ends long before this, which is also each adb command's bound: on a loaded
# machine a start of the stand-in can take seconds, so it is not shorter.
GENEROUS_WAIT = 30 * SLOWDOWN
# The bound of the cases that plant a hang, which every other run and adb command there must
# keep too: while the cases run side by side, each with all its programs at once, a start of
# the stand-in took up to 7 s with three runs of this test at once (time `adb shell true`
# beside them), and a bound of 6 s failed those cases with "adb did not answer".
HANG_WAIT = 12 * SLOWDOWN


def misspelt(text):
    """text, in bytes, with its last letter changed."""
    return text[:-1] + (b"z" if text[-1:] != b"z" else b"y")


# The planted change: (text in the program, the text written there instead): the reply to an
# unknown word, and the start of the SIGUSR1 line.
SIGNAL_LINE = harness.SIGNAL_LINE.encode("latin-1")
PLANTED = [(text, misspelt(text)) for text in (
    harness.INVALID.rstrip("\n").encode("latin-1"),
    SIGNAL_LINE[:SIGNAL_LINE.rindex(b" %d " % signal.SIGUSR1)])]
# A program that writes its start and first prompt, reads its input to the end, and ends on
# SIGUSR1 after the signal's line.
ENDS_ON_SIGUSR1 = """import os, signal, sys
def end(*_):
    os.write(1, %r)
    os._exit(0)
signal.signal(signal.SIGUSR1, end)
os.write(1, %r)
sys.stdin.buffer.read()
"""
# A program that writes its start and first prompt, reads its input to the end, and after the
# signal's line on SIGUSR1 writes a byte every half second.
TRICKLES = """import os, signal, sys, time
def trickle(*_):
    os.write(1, b"This signal is 10 \\n")
    while True:
        time.sleep(0.5)
        os.write(1, b".")
signal.signal(signal.SIGUSR1, trickle)
os.write(1, %r)
sys.stdin.buffer.read()
"""
# Programs that run the program (the command, as a list) after something of their own: a
# child left sleeping, deaf to the hang-up; a line on stderr.
LEAVES_A_CHILD = """import os, signal, time
if os.fork() == 0:
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    for stream in (0, 1, 2):
        os.close(stream)
    time.sleep(%r)
    os._exit(0)
os.execv(%r[0], %r)
"""
WRITES_STDERR = """import os
os.write(2, b"warning: on stderr\\n")
os.execv(%r[0], %r)
"""
# A program that runs the program (the command) once it has handed its run's number, after the
# device's shell has written it (out/NUMBER.pid), to a process that leads a group and session
# of its own, as when the device gives a freed ID to another process. That process lives for a
# while, outside the device folder, holding a lock on a file in a folder (FOLDER/ITS ID) for as
# long as it lives. A run with no file as its stdin (the signal's check) hands on nothing.
HANDS_ON_ITS_NUMBER = """import fcntl, os, time
stdin = os.readlink("/proc/self/fd/0")
if stdin.startswith("/"):
    pid_file = "out/%%s.pid" %% os.path.basename(stdin)
    while True:
        try:
            with open(pid_file) as file:
                if file.read().strip() == str(os.getpid()):
                    break
        except FileNotFoundError:
            pass
        time.sleep(0.01)
    ready, locked = os.pipe()
    other = os.fork()
    if other == 0:
        os.setsid()
        os.chdir("/")
        os.closerange(0, locked)
        os.closerange(locked + 1, 65536)
        lock = os.open(os.path.join(%r, str(os.getpid())), os.O_CREAT | os.O_WRONLY)
        fcntl.flock(lock, fcntl.LOCK_EX)
        os.write(locked, b"x")
        os.close(locked)
        time.sleep(%r)
        os._exit(0)
    os.close(locked)
    os.read(ready, 1)
    os.close(ready)
    with open(pid_file, "w") as file:
        file.write("%%d\\n" %% other)
os.execv(%r[0], %r)
"""
PROGRAM = ""
EMULATOR = []
# The last run of the script in each case's thread, which a failure of the case reports.
LAST_RUN = threading.local()
LISTED = list(device_check.checks())
NAMES = [name for name, _, _ in LISTED]
CHECKS = {name: expected for name, _, expected in LISTED}


def running_in(folder):
    """The IDs of the processes whose working folder is in folder (or was, before its removal)."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            where = os.readlink("/proc/%s/cwd" % entry)
        except OSError:
            continue
        if where == folder or where.startswith(folder + "/"):
            found.append(int(entry))
    return found


def expected_lines(name):
    """The lines of the check's expected stdout."""
    return CHECKS[name].decode("latin-1").splitlines(keepends=True)


def difference(name, why, at, got):
    """The lines that report the check name failed for why, its stdout differing from the
    expected at line at (from 0), where got (lines) came instead; two lines shown before."""
    want = expected_lines(name)
    return (["FAILED: %s: %s" % (name, why),
             "    stdout line %d differs (- expected, + got):" % (at + 1)]
            + ["        " + repr(line) for line in want[at - 2:at]]
            + ["      - " + repr(line) for line in want[at:at + 2]]
            + (["      + " + repr(line) for line in got] or ["      + (the end)"]))


def the_run(status, stdout, stderr):
    """How a run of the script ended, as a failure reports it: its status, its stderr, and
    its stdout but the lines of the checks that passed, which it counts."""
    lines = stdout.splitlines()
    shown = [line for line in lines if not line.startswith("passed: ")]
    return "\n".join(["the script's run: status %d, stderr %r; its stdout, %d passed lines left "
                      "out:" % (status, stderr, len(lines) - len(shown))]
                     + (["    " + line for line in shown] or ["    (nothing)"]))


def locked(folder, name):
    """True while a process holds the lock on the file name in folder."""
    with open(os.path.join(folder, name)) as file:
        try:
            fcntl.flock(file, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return True
    return False


def failed_names(stdout):
    """The names of the checks that the script's stdout reports failed, in its order."""
    return [max((name for name in NAMES if line.startswith("FAILED: %s: " % name)), key=len,
                default=line) for line in stdout.splitlines() if line.startswith("FAILED: ")]


class DeviceCheckTest(device_cases.Cases):
    """Each failure a few lines: where stdout first differs from what was expected (the
    harness's assertEqual), never the whole stdout."""

    def run_check(self, program=None, adb=STAND_IN_COMMAND, wait=GENEROUS_WAIT, jobs=len(NAMES),
                  **env):
        """Runs the script on program (PROGRAM) through adb, with jobs programs at once (all,
        unless told) and the stand-in's variables env; returns (status, stdout, stderr, what
        is left in the device folder). Fails when a process it started on the device is still
        running a few seconds after the script has ended, and kills it."""
        with tempfile.TemporaryDirectory() as device:
            variables = dict(os.environ, ADB=adb, FBSHOT_DEVICE_DIR=device,
                             FBSHOT_DEVICE_WAIT=str(wait), FBSHOT_DEVICE_JOBS=str(jobs),
                             FBSHOT_ADB_EMULATOR=" ".join(map(shlex.quote, EMULATOR)))
            variables.pop("ANDROID_SERIAL", None)
            variables.update(env)
            # The shell of a terminal just closed can take a moment to end; what is still
            # running then is killed, and fails the case, as does a script that does not end.
            try:
                done = subprocess.run([SCRIPT, program or PROGRAM], capture_output=True,
                                      env=variables, timeout=120 * SLOWDOWN,
                                      stdin=subprocess.DEVNULL)
                LAST_RUN.report = the_run(done.returncode, done.stdout.decode("latin-1"),
                                          done.stderr.decode("latin-1"))
                harness.wait_until(lambda: not running_in(device),
                                   "end of every process in the device folder", 5 * SLOWDOWN,
                                   lambda: running_in(device),
                                   lambda left: time.sleep(min(left, 0.1)))
            finally:
                for pid in running_in(device):
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
            return (done.returncode, done.stdout.decode("latin-1"),
                    done.stderr.decode("latin-1"), os.listdir(device))

    def planted(self, folder):
        """A copy of the program with replies misspelt in its data, and the plants made:
        the reply to an unknown word, which every build keeps as one text, and the start of
        the signal's line where the build keeps it as a text too
        (clang builds the line from immediate stores, so that it is in no data to misspell)."""
        with open(PROGRAM, "rb") as built:
            code = built.read()
        made = []
        for number, (right, wrong) in enumerate(PLANTED):
            if number > 0 and code.count(right) == 0:
                continue
            self.assertEqual(code.count(right), 1, right)
            code = code.replace(right, wrong)
            made.append((right, wrong))
        path = os.path.join(folder, "test_fbshot")
        with open(path, "wb") as copy:
            copy.write(code)
        os.chmod(path, 0o755)
        return path, made

    def assertBlock(self, stdout, block):
        """Fails unless stdout has block (lines) whole, from its first line to the next check's;
        stderr's first line, which a failed check's line may end with, is left out (the
        emulator adds its own)."""
        lines = [line.split("; stderr: ")[0] for line in stdout.splitlines()]
        if block[0] not in lines:
            self.fail("no line %r in the script's stdout, whose last lines are:\n%s"
                      % (block[0], harness.around(stdout, block[0])))
        at = lines.index(block[0])
        self.assertEqual(lines[at:at + len(block)], block)
        following = lines[at + len(block):at + len(block) + 1]
        self.assertTrue(not following or not following[0].startswith("    "), following)

    def case_passes(self):
        """Every check passed, a few programs at once, on the device that ANDROID_SERIAL names
        of two, and the folder left empty."""
        status, stdout, stderr, left = self.run_check(jobs=4, FBSHOT_ADB_DEVICES="one two",
                                                      ANDROID_SERIAL="two")
        self.assertEqual(stdout, "".join("passed: %s\n" % name for name in NAMES)
                         + "%d passed, 0 failed\n" % len(NAMES))
        self.assertEqual((status, stderr, left), (0, "", []))

    def case_wrong_reply(self):
        """A program that spells one reply wrong fails each check whose stdout has it, and
        only those, each with its first difference."""
        with tempfile.TemporaryDirectory() as folder:
            program, made = self.planted(folder)
            status, stdout, stderr, left = self.run_check(program)
        wrong = [name for name in NAMES if any(right in CHECKS[name] for right, _ in made)]
        self.assertEqual(failed_names(stdout), wrong)
        for name, right, wrong_text in zip(("console: upper-case HELP", device_check.SIGNAL_CHECK),
                                           *zip(*made)):
            want = expected_lines(name)
            at = next(i for i, line in enumerate(want) if right.decode() in line)
            self.assertBlock(stdout, difference(
                name, "stdout differs", at,
                [line.replace(right.decode(), wrong_text.decode()) for line in want[at:at + 2]]))
        self.assertEqual(stdout.splitlines()[-1], "%d passed, %d failed"
                         % (len(NAMES) - len(wrong), len(wrong)))
        self.assertEqual((status, stderr, left), (1, "", []))

    def case_signal_ends_the_program(self):
        """A program that ends on SIGUSR1, its output right, fails the signal's check: its
        main thread should keep the sensor. It answers no row."""
        start = CHECKS[device_check.SIGNAL_CHECK][:-len(SIGNAL_LINE)]
        with tempfile.TemporaryDirectory() as folder:
            status, stdout, stderr, left = self.run_check(
                self.script_program(folder, ENDS_ON_SIGUSR1 % (SIGNAL_LINE, start)))
        self.assertBlock(stdout, [
            "FAILED: SIGUSR1 ends the console, the sensor kept: ended after SIGUSR1, with "
            "status 0; its main thread should keep the sensor; the last line out: "
            + repr(expected_lines(device_check.SIGNAL_CHECK)[-1])])
        # Only a row of no input passes.
        passing = [name for name in NAMES if CHECKS[name] == start]
        self.assertEqual(len(passing), 1)
        self.assertEqual(stdout.splitlines()[-1], "1 passed, %d failed" % (len(NAMES) - 1))
        self.assertEqual((status, stderr, left), (1, "", []))

    def script_program(self, folder, code):
        """The path of a program in folder that this interpreter runs code as."""
        path = os.path.join(folder, "test_fbshot")
        with open(path, "w") as script:
            script.write("#!%s\n%s" % (sys.executable, code))
        os.chmod(path, 0o755)
        return path

    def case_late_runs_are_killed(self):
        """Runs that do not end, and that the hang-up of their terminal does not end either,
        are reported late and killed: none is left running."""
        start = CHECKS[device_check.SIGNAL_CHECK][:-len(SIGNAL_LINE)]
        with tempfile.TemporaryDirectory() as folder:
            status, stdout, stderr, left = self.run_check(
                self.script_program(folder, HANGS_DEAF % (start,)), wait=HANG_WAIT)
        late = [line for line in stdout.splitlines() if line.startswith("FAILED")
                and ": no end in %g s; the last line out: %r" % (HANG_WAIT, harness.PROMPT)
                in line]
        self.assertEqual(failed_names("\n".join(late)),
                         [name for name in NAMES if name != device_check.SIGNAL_CHECK])
        self.assertEqual((status, stderr, left), (1, "", []))

    def case_signal_output_never_settles(self):
        """A program that writes on after the signal's line fails the signal's check once its
        stdout has gone on changing for the wait: the check ends. (A few programs at once,
        here and below, to spare the cases of a short wait the load.)"""
        start = CHECKS[device_check.SIGNAL_CHECK][:-len(b"This signal is 10 \n")]
        wait = HANG_WAIT
        with tempfile.TemporaryDirectory() as folder:
            status, stdout, stderr, left = self.run_check(
                self.script_program(folder, TRICKLES % (start,)), wait=wait, jobs=4)
        failed = [line for line in stdout.splitlines()
                  if line.startswith("FAILED: " + device_check.SIGNAL_CHECK)]
        self.assertEqual(len(failed), 1, stdout)
        self.assertRegex(failed[0], r": stdout still changing %g s after the line after SIGUSR1; "
                         r"the last line out: '\.+'\Z" % wait)
        self.assertEqual((status, stderr, left), (1, "", []))

    def case_wrapped_programs(self):
        """The program run after a child of its own that outlives it, and after a line on
        stderr: each check that the wrapper spoils fails with why, the others pass."""
        command = [shutil.which(EMULATOR[0])] + EMULATOR[1:] + [PROGRAM] if EMULATOR else [PROGRAM]
        rows = [
            (LEAVES_A_CHILD % (60 * SLOWDOWN, command, command),
             [name for name in NAMES if name != device_check.SIGNAL_CHECK],
             "a process it started was still running after it ended; the last line out: %s"),
            (WRITES_STDERR % (command, command), NAMES,
             "stderr is not empty; stderr: 'warning: on stderr'"),
        ]
        for code, spoilt, why in rows:
            with tempfile.TemporaryDirectory() as folder:
                status, stdout, stderr, left = self.run_check(self.script_program(folder, code),
                                                              jobs=4)
            want = []
            for name in NAMES:
                last = repr(expected_lines(name)[-1])
                want.append("FAILED: %s: %s" % (name, why.replace("%s", last))
                            if name in spoilt else "passed: " + name)
            want.append("%d passed, %d failed" % (len(NAMES) - len(spoilt), len(spoilt)))
            self.assertEqual(stdout.splitlines(), want, code)
            self.assertEqual((status, stderr, left), (1, "", []), code)

    def case_ended_groups_are_left_alone(self):
        """A run's group that has ended is not signalled again, though its number has become
        another process's group: each check passes, and those processes live on."""
        command = [shutil.which(EMULATOR[0])] + EMULATOR[1:] + [PROGRAM] if EMULATOR else [PROGRAM]
        with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as others:
            code = HANDS_ON_ITS_NUMBER % (others, 60 * SLOWDOWN, command, command)
            try:
                status, stdout, stderr, left = self.run_check(self.script_program(folder, code))
                gone = [pid for pid in os.listdir(others) if not locked(others, pid)]
                self.assertEqual(stdout, "".join("passed: %s\n" % name for name in NAMES)
                                 + "%d passed, 0 failed\n" % len(NAMES))
                self.assertEqual((status, stderr, left), (0, "", []))
                self.assertEqual((len(os.listdir(others)), gone), (len(NAMES) - 1, []))
            finally:
                for pid in os.listdir(others):
                    if locked(others, pid):
                        os.kill(int(pid), signal.SIGKILL)

    def case_interrupted(self):
        """SIGTERM, SIGINT, SIGHUP or SIGQUIT while the check runs (runs that never end under way), or
        just after the program's push: the runs are killed, the folder removed, one line
        says so, and the status is 128 + the signal's number."""
        start = CHECKS[device_check.SIGNAL_CHECK][:-len(b"This signal is 10 \n")]
        rows = [("SIGTERM", "pull", 143), ("SIGINT", "push", 130), ("SIGHUP", "pull", 129),
                ("SIGQUIT", "pull", 131)]
        with tempfile.TemporaryDirectory() as folder:
            program = self.script_program(folder, HANGS_DEAF % (start,))
            for name, after, code in rows:
                status, stdout, stderr, left = self.run_check(
                    program, jobs=4, FBSHOT_ADB_SIGNAL="%s %s" % (name, after))
                self.assertEqual((status, stdout, stderr, left),
                                 (code, "", "interrupted: %s\n" % name, []), name)

    def capture_fault(self, action, why, wait=GENEROUS_WAIT):
        """A capture that stops in the shot's sendCommand (FBSHOT_STUB_FAULT on the device)
        fails each check with a cap, naming why and the last line that came out."""
        status, stdout, stderr, left = self.run_check(
            wait=wait,
            FBSHOT_ADB_DEVICE_ENV="FBSHOT_STUB_FAULT=Ormix_facebeauty::sendCommand:" + action)
        with_cap = [name for name in NAMES if harness.SEND.encode("latin-1") in CHECKS[name]]
        self.assertEqual(failed_names(stdout), with_cap)
        # The shot's last line comes once sendCommand has returned: the line before is the
        # last one out.
        want = expected_lines("capture: mode only")
        at = want.index(harness.SEND)
        self.assertBlock(stdout, difference(
            "capture: mode only", "%s; the last line out: %r" % (why, want[at - 1]), at, []))
        self.assertEqual(stdout.splitlines()[-1], "%d passed, %d failed"
                         % (len(NAMES) - len(with_cap), len(with_cap)))
        self.assertEqual((status, stderr, left), (1, "", []))

    def case_capture_hangs(self):
        self.capture_fault("hang", "no end in %g s" % HANG_WAIT, HANG_WAIT)

    def case_capture_crashes(self):
        self.capture_fault("abort", "status 134 (SIGABRT) (expected 0)")

    def case_device_unusable(self):
        """No adb, no device (none attached, or not the one named), a refused push: one line
        on stderr saying which, status 2, nothing pushed left."""
        missing = os.path.join(HERE, "no-such-adb")
        rows = [
            ({"adb": missing},
             "no adb: %r is not a command here (ADB names the adb to use)\n" % missing),
            ({"FBSHOT_ADB_DEVICES": ""}, "no device: adb: no devices/emulators found\n"),
            # The longest wait, which each adb command takes as its bound.
            ({"FBSHOT_ADB_DEVICES": "", "wait": "2147483"},
             "no device: adb: no devices/emulators found\n"),
            ({"ANDROID_SERIAL": "other"}, "no device: adb: device 'other' not found\n"),
            ({"FBSHOT_ADB_DEVICES": "one two"}, "no device: adb: more than one device/emulator\n"),
        ]
        for settings, message in rows:
            status, stdout, stderr, left = self.run_check(**settings)
            self.assertEqual((status, stdout, stderr, left), (2, "", message, []), settings)
        for settings, message in [
                ({"FBSHOT_ADB_REFUSE_PUSH": "1"}, "remote couldn't create file: Permission denied"),
                ({"FBSHOT_ADB_FAULT": "push-half"}, "No space left on device")]:
            status, stdout, stderr, left = self.run_check(**settings)
            self.assertEqual((status, stdout, left), (2, "", []), settings)
            self.assertRegex(stderr, r"\Athe device refused the push: adb: error: failed to copy "
                             r"'[^\n]*': %s\n\Z" % message)

    def case_results_lost(self):
        """A pull that brings nothing back (adb says so and exits 0) is adb's failure, not the
        program's: status 2 and one line."""
        status, stdout, stderr, left = self.run_check(FBSHOT_ADB_FAULT="pull-nothing")
        self.assertEqual((status, stdout, stderr, left), (
            2, "", "the results of %r did not come back from the device\n"
            % device_check.SIGNAL_CHECK, []))

    def case_bad_settings(self):
        """Settings that cannot be used: one line saying which, status 2, nothing pushed."""
        with tempfile.TemporaryDirectory() as folder:
            not_a_program = os.path.join(folder, "adb")
            with open(not_a_program, "w") as file:
                file.write("this is no program\n")
            os.chmod(not_a_program, 0o755)
            numbers = ("FBSHOT_DEVICE_WAIT is a number of seconds, above 0 and at most 2147483, "
                       "and FBSHOT_DEVICE_JOBS a count above 0\n")
            rows = [
                ({"adb": "adb 'unterminated"},
                 "ADB is split as the shell splits words, and cannot be: No closing quotation\n"),
                ({"wait": "inf"}, numbers),
                # A second past the longest wait that poll() can take in milliseconds.
                ({"wait": "2147484"}, numbers),
                ({"wait": "nan"}, numbers),
                ({"FBSHOT_DEVICE_DIR": "tmp"}, "FBSHOT_DEVICE_DIR is a folder on the device "
                 "from its root (/...): 'tmp'\n"),
                ({"adb": not_a_program}, "no device: adb cannot run: [Errno 8] Exec format "
                 "error: %r\n" % not_a_program),
            ]
            for settings, message in rows:
                status, stdout, stderr, left = self.run_check(**settings)
                self.assertEqual((status, stdout, stderr, left), (2, "", message, []), settings)

    def test_long_lines_are_cut(self):
        """A shown line keeps its first 200 characters, then says how long it was."""
        for line, shown in [(b"x" * 200, repr("x" * 200)),
                            (b"x" * 199 + b"\n" + b"y" * 20,
                             repr("x" * 199 + "\n") + "... (220 characters)")]:
            self.assertEqual(device_check.show(line), shown)

    def test_a_short_report_that_stdout_refuses(self):
        """A report too short to leave stdout's buffer at once is refused by a full stdout
        too: told as a Stop, not at the exit's flush (stdout buffered, as it is by default)."""
        code = ("import sys; sys.path.insert(0, %r); import device_check\n"
                "try:\n    device_check.tell(['1 passed, 0 failed'])\n"
                "except device_check.Stop as stop:\n    sys.exit(str(stop))\n"
                % os.path.join(ROOT, "scripts"))
        with open("/dev/full", "wb") as full:
            done = subprocess.run([sys.executable, "-c", code], stdout=full,
                                  stderr=subprocess.PIPE, timeout=60, env=dict(
                                      (name, value) for name, value in os.environ.items()
                                      if name != "PYTHONUNBUFFERED"))
        self.assertEqual((done.returncode, done.stderr),
                         (1, b"stdout cannot be written: No space left on device\n"))

    def test_the_bound_ends_with_the_check(self):
        """The whole check's timer is stopped as the script ends: one that ran on into Python's
        own end, the handlers back to the defaults, would end it with 142 (SIGALRM)."""
        code = ("import signal, sys; sys.path.insert(0, %r); import device_check\n"
                "device_check.check = lambda program: 0\n"
                "try:\n    device_check.main()\n"
                "except SystemExit as end:\n"
                "    print(end.code, signal.getitimer(signal.ITIMER_REAL))\n"
                % os.path.join(ROOT, "scripts"))
        done = subprocess.run([sys.executable, "-c", code, "program"], capture_output=True,
                              timeout=60, env=dict(os.environ, FBSHOT_DEVICE_WAIT="100"))
        self.assertEqual((done.stdout, done.stderr), (b"0 (0.0, 0.0)\n", b""))

    def test_signals_raise_nothing_where_they_land(self):
        """A signal that ends the check is only noted where it lands (an exception raised
        there, inside the thread pool's start of a worker say, would leave a worker running
        runs after the check's end); the main thread's next step raises it, with the status
        and reason of the first."""
        ending = device_check.INTERRUPTS + (signal.SIGALRM,)
        saved = {number: signal.getsignal(number) for number in ending}
        bound = "the whole check took more than %g s" % (
            device_check.WAIT * device_check.whole_bound())
        rows = [((signal.SIGTERM,), (143, "SIGTERM")), ((signal.SIGINT,), (130, "SIGINT")),
                ((signal.SIGHUP, signal.SIGTERM), (129, "SIGHUP")), ((signal.SIGALRM,), (2, bound))]
        try:
            for signals, want in rows:
                del device_check.CAUGHT[:]
                for number in signals:
                    device_check.interrupt(number, None)
                with self.assertRaises(device_check.Interrupted) as raised:
                    device_check.stop_if_interrupted()
                self.assertEqual(raised.exception.args, want, signals)
        finally:
            del device_check.CAUGHT[:]
            for number, handler in saved.items():
                signal.signal(number, handler)

    def attempt(self, name):
        """Runs the case; returns its error, with the report of the script's last run
        appended to an assertion's message, or None."""
        LAST_RUN.report = None
        error = super().attempt(name)
        if isinstance(error, AssertionError) and LAST_RUN.report is not None:
            error.args = ("%s\n%s" % (error, LAST_RUN.report),)
        return error


if __name__ == "__main__":
    PROGRAM, EMULATOR = device_cases.arguments()
    unittest.main(argv=[sys.argv[0], "-v"])
