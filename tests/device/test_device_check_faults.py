"""Runs scripts/device-check.sh through the stand-in adb, wrapped to do harm at one step: a
removal that fails, a Ctrl-C at each step, adb commands that hang, a program that ends just
before its signal, a terminal that closes, a stdout that cannot be written, and the script ends
as docs/device.md says, its folder removed and no adb left running.

    test_device_check_faults.py PROGRAM [EMULATOR...]

The cases run side by side. Each run has a device folder of its own and a session of its own,
so that a signal to its process group, as a terminal sends, reaches the script and its adb
commands and nothing else.
"""
import concurrent.futures
import os
import pty
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import device_cases
from device_cases import HANGS_DEAF, SCRIPT, STAND_IN, device_check, harness
PROGRAM = ""
EMULATOR = []
# Each adb command's bound, and the script's: a run of the check ends long before them, so a
# run that takes this long has waited out a bound it should not have.
WAIT = 30 * harness.SLOWDOWN
CHECKS = {name: expected for name, _, expected in device_check.checks()}
NAMES = list(CHECKS)
# An adb that, on a command with one of WORDS in it, does ACTION, then is the stand-in:
# "hang" never answers; "pretend" has each rm -r in the command fail as a device's rm does,
# its message on the terminal, and remove nothing (adb's status is 0); "interrupt" sends SIGINT
# to the script's process group, as the terminal's Ctrl-C reaches every process of the
# foreground job; "end" kills the signal's program in DEVICE and waits for its status file.
WRAPPER = """import glob, os, signal, sys, time
words, action, device = %r, %r, %r
if len(sys.argv) > 2 and any(word in " ".join(sys.argv[1:]) for word in words):
    if action == "hang":
        while True:
            time.sleep(1000)
    if action == "pretend":
        sys.argv[2:] = [" ".join(sys.argv[2:]).replace("rm -r ", "! echo rm failed for ")]
    if action == "interrupt":
        os.killpg(os.getpgid(os.getppid()), signal.SIGINT)
    if action == "end":
        [folder] = glob.glob(os.path.join(device, "*", "signal"))
        with open(os.path.join(folder, "pid")) as file:
            os.kill(int(file.read()), signal.SIGKILL)
        while not os.path.exists(os.path.join(folder, "status")):
            time.sleep(0.01)
os.execv(sys.executable, [sys.executable, "-S", %r] + sys.argv[1:])
"""


def tagged(tag):
    """The IDs of the processes whose environment has FBSHOT_FAULT_TAG=tag."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/environ" % entry, "rb") as file:
                if b"FBSHOT_FAULT_TAG=" + tag.encode() in file.read().split(b"\0"):
                    found.append(int(entry))
        except (OSError, ValueError):
            pass
    return found


def command_line(pid):
    """The start of process pid's command line, its words split by blanks."""
    with open("/proc/%d/cmdline" % pid, "rb") as file:
        return file.read().replace(b"\0", b" ")[:160].decode("latin-1")


def all_passed(but=None):
    """The stdout of a check in which every check passed, or all but the signal's, whose
    lines are then but."""
    lines = []
    for name in NAMES:
        lines += but if but and name == device_check.SIGNAL_CHECK else ["passed: " + name]
    return "".join(line + "\n" for line in lines) + "%d passed, %d failed\n" % (
        len(NAMES) - bool(but), bool(but))


class Run:
    """A run of the script: its own folder (the device's in it), tag, and wrapped adbs."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="fbshot-faults-")
        self.device = os.path.join(self.folder, "device")
        os.mkdir(self.device)
        self.tag = os.path.basename(self.folder)

    def close(self):
        for pid in tagged(self.tag):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.folder, ignore_errors=True)

    def adb(self, words, action):
        """The ADB of a wrapper around the stand-in that does action on words (WRAPPER)."""
        path = os.path.join(self.folder, "adb-%s" % action)
        with open(path, "w") as file:
            file.write(WRAPPER % (words, action, self.device, STAND_IN))
        return shlex.join([sys.executable, path])

    def environment(self, adb, wait=WAIT, jobs=4):
        """The script's environment: adb as ADB, this run's device folder and tag, and its
        stdout buffered, as it is by default."""
        variables = dict(os.environ, ADB=adb, FBSHOT_DEVICE_DIR=self.device,
                         FBSHOT_DEVICE_WAIT=str(wait), FBSHOT_DEVICE_JOBS=str(jobs),
                         FBSHOT_FAULT_TAG=self.tag,
                         FBSHOT_ADB_EMULATOR=" ".join(map(shlex.quote, EMULATOR)))
        variables.pop("PYTHONUNBUFFERED", None)
        return variables

    def check(self, adb, program=None, wait=WAIT, jobs=4, stdout=subprocess.PIPE):
        """(status, stdout, stderr, what is left in the device folder, seconds taken) of a
        run of the script in a session of its own; stdout None runs it with stdout closed."""
        started = time.monotonic()
        command = [SCRIPT, program or PROGRAM]
        if stdout is None:
            command = ["/bin/sh", "-c", 'exec "$0" "$@" >&-'] + command
        done = subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE,
                              env=self.environment(adb, wait, jobs), timeout=4 * WAIT,
                              stdin=subprocess.DEVNULL, start_new_session=True)
        return (done.returncode, (done.stdout or b"").decode("latin-1"),
                done.stderr.decode("latin-1"), os.listdir(self.device),
                time.monotonic() - started)

    def deaf_program(self):
        """The path of a program that runs HANGS_DEAF."""
        path = os.path.join(self.folder, "test_fbshot")
        with open(path, "w") as file:
            file.write("#!%s\n%s" % (sys.executable,
                                      HANGS_DEAF % (harness.BANNER.encode("latin-1"),)))
        os.chmod(path, 0o755)
        return path


class DeviceCheckFaultTest(device_cases.Cases):
    """Each case names the fault, and fails with what the script did instead."""

    def run_of_its_own(self):
        run = Run()
        self.addCleanup(run.close)
        return run

    def case_a_failed_removal_is_told(self):
        """The device's adb answers 0 whatever its command did, so the removal says in its
        output that it worked: one that did not is told in one line, status 2, after the
        report."""
        run = self.run_of_its_own()
        status, stdout, stderr, left, _ = run.check(run.adb(["rm -r"], "pretend"))
        self.assertEqual(len(left), 1, left)
        work = os.path.join(run.device, left[0])
        self.assertEqual((status, stdout, stderr),
                         (2, all_passed(), "removing %s: rm failed for %s\n" % (work, work)))

    def case_ctrl_c_at_each_step(self):
        """A Ctrl-C (SIGINT to the script's process group) at each step, the removal too:
        "interrupted: SIGINT", status 130, the folder removed, and no wait run out."""
        rows = [["push"], ["chmod"], ["<in/1 "], ["kill -USR1"], ["for f in out"], ["/out "],
                ["rm -r"]]

        def one(words):
            run = self.run_of_its_own()
            return run.check(run.adb(words, "interrupt"))

        with concurrent.futures.ThreadPoolExecutor(len(rows)) as pool:
            outcomes = list(pool.map(one, rows))
        for words, (status, stdout, stderr, left, took) in zip(rows, outcomes):
            self.assertEqual((status, stdout, stderr, left), (130, "", "interrupted: SIGINT\n", []),
                             words)
            self.assertLess(took, WAIT, words)

    def case_no_adb_is_left_running(self):
        """A run whose `adb shell` does not answer, and whose kill's adb command does not
        either: the check stops with status 2, and that `adb shell` has been ended, with what
        an ADB that is a wrapper started. (The other
        runs go on, two at once, with a short wait.)"""
        def one(wrapped):
            run = self.run_of_its_own()
            adb = run.adb(["<in/1 ", ".late"], "hang")
            if wrapped:
                # A wrapper that runs adb as its child, not in its place.
                adb = shlex.join(["/bin/sh", "-c", '"$@"; exit $?', "sh"] + shlex.split(adb))
            status, _, stderr, _, _ = run.check(adb, wait=3 * harness.SLOWDOWN, jobs=2)
            return status, stderr, [command_line(pid) for pid in tagged(run.tag)]

        for wrapped in (False, True):
            status, stderr, running = one(wrapped)
            self.assertEqual(status, 2, stderr)
            self.assertEqual(running, [], "wrapped" if wrapped else "adb itself")

    def case_hang_up_of_the_terminal(self):
        """The terminal closed while the check runs: the script cleans up, and its
        "interrupted: SIGHUP", which the closed terminal refuses (EIO), leaves its status 129."""
        run = self.run_of_its_own()
        adb = shlex.join([sys.executable, "-S", STAND_IN])
        pid, terminal = pty.fork()
        if pid == 0:
            os.execve(SCRIPT, [SCRIPT, run.deaf_program()], run.environment(adb))
        deadline = time.monotonic() + WAIT
        # Until the first run has started on the device.
        while not any(os.path.exists(os.path.join(run.device, work, "out", "0.pid"))
                      for work in os.listdir(run.device)):
            self.assertLess(time.monotonic(), deadline)
            if select.select([terminal], [], [], 0.05)[0]:
                os.read(terminal, 65536)
        os.close(terminal)
        _, status = os.waitpid(pid, 0)
        self.assertEqual((os.waitstatus_to_exitcode(status), os.listdir(run.device)), (129, []))

    def case_program_ended_before_its_signal(self):
        """The signal's program ends after its prompt came and before SIGUSR1 goes: no signal
        goes to its number, which may be another's now, and the check says it ended before."""
        run = self.run_of_its_own()
        status, stdout, stderr, left, _ = run.check(run.adb(["kill -USR1"], "end"))
        # Its stdout stops at the prompt, before the signal's line.
        want = CHECKS[device_check.SIGNAL_CHECK].decode("latin-1").splitlines(keepends=True)
        self.assertEqual((status, stdout, stderr, left), (1, all_passed(
            ["FAILED: %s: ended before SIGUSR1, with status 137 (SIGKILL); its main thread "
             "should keep the sensor; the last line out: %r"
             % (device_check.SIGNAL_CHECK, harness.PROMPT),
             "    stdout line %d differs (- expected, + got):" % len(want)]
            + ["        %r" % line for line in want[-3:-1]]
            + ["      - %r" % want[-1], "      + %r" % harness.PROMPT]), "", []))

    def case_stdout_cannot_be_written(self):
        """A stdout that refuses the report (a full disc, or closed), or whose reader has gone (a pipe
        closed early, as `| head -1` closes it): no traceback, the folder removed; the first
        is told in one line, status 2, the second ends quietly with 141, as SIGPIPE ends a
        tool."""
        def one(row):
            run = self.run_of_its_own()
            adb = shlex.join([sys.executable, "-S", STAND_IN])
            if row == "full":
                with open("/dev/full", "wb") as full:
                    status, _, stderr, left, _ = run.check(adb, stdout=full)
            elif row == "closed":
                status, _, stderr, left, _ = run.check(adb, stdout=None)
            else:
                reader, writer = os.pipe()
                os.close(reader)
                try:
                    status, _, stderr, left, _ = run.check(adb, stdout=writer)
                finally:
                    os.close(writer)
            return status, stderr, left

        rows = [("full", (2, "stdout cannot be written: No space left on device\n", [])),
                ("closed", (2, "stdout cannot be written: Bad file descriptor\n", [])),
                ("pipe", (141, "", []))]
        with concurrent.futures.ThreadPoolExecutor(len(rows)) as pool:
            outcomes = list(pool.map(one, [name for name, _ in rows]))
        for (name, want), got in zip(rows, outcomes):
            self.assertEqual(got, want, name)



if __name__ == "__main__":
    PROGRAM, EMULATOR = device_cases.arguments()
    unittest.main(argv=[sys.argv[0], "-v"])
