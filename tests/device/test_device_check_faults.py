"""Runs scripts/device-check.sh through the stand-in adb where the check goes wrong today: each
test here fails until the script is mended, and is not yet one of ctest's.

    test_device_check_faults.py PROGRAM

Each run has a device folder of its own and a session of its own, so that a signal to its
process group, as a terminal sends, reaches the script and its adb commands and nothing else.
"""
import os
import pty
import select
import shlex
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SCRIPT = os.path.join(ROOT, "scripts", "device-check.sh")
STAND_IN = os.path.join(HERE, "adb")
PROGRAM = ""
# Each adb command's bound, and the script's: a run of the check ends long before them.
WAIT = 30
# An adb that, on a shell command with one of WORDS in it, does ACTION, then is the stand-in:
# "hang" never answers; "pretend" has each rm -r in the command answer as a device's rm that
# failed, its message on the terminal, and remove nothing (adb's status is 0); "interrupt"
# sends SIGINT to the script's process group, as the terminal's Ctrl-C reaches every process
# of the foreground job.
WRAPPER = """import os, signal, sys, time
words, action = %r, %r
if len(sys.argv) > 2 and sys.argv[1] == "shell" and any(
        word in " ".join(sys.argv[2:]) for word in words):
    if action == "hang":
        while True:
            time.sleep(1000)
    if action == "pretend":
        sys.argv[2:] = [" ".join(sys.argv[2:]).replace(
            "rm -r ", "echo rm: cannot remove: Directory not empty: ")]
    if action == "interrupt":
        os.killpg(os.getpgid(os.getppid()), signal.SIGINT)
os.execv(sys.executable, [sys.executable, "-S", %r] + sys.argv[1:])
"""
# A program that writes its start and first prompt and then waits for ever, deaf to the hang-up
# of its terminal (a run that never ends).
HANGS_DEAF = """import os, signal
signal.signal(signal.SIGHUP, signal.SIG_IGN)
os.write(1, b"SingleShot Test \\n")
while True:
    signal.pause()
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


class DeviceCheckFaultTest(unittest.TestCase):
    """Each test names the fault, and fails with what the script did instead."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="fbshot-faults-")
        self.device = os.path.join(self.folder, "device")
        os.mkdir(self.device)
        self.tag = os.path.basename(self.folder)

    def tearDown(self):
        for pid in tagged(self.tag):
            os.kill(pid, signal.SIGKILL)
        subprocess.run(["rm", "-rf", self.folder], check=False)

    def adb(self, words, action):
        """The ADB of a wrapper around the stand-in that does action on words (WRAPPER)."""
        path = os.path.join(self.folder, "adb-%s" % action)
        with open(path, "w") as file:
            file.write(WRAPPER % (words, action, STAND_IN))
        return shlex.join([sys.executable, path])

    def environment(self, adb, wait=WAIT, jobs=4):
        """The script's environment: adb as ADB, this test's device folder and tag."""
        return dict(os.environ, ADB=adb, FBSHOT_DEVICE_DIR=self.device,
                    FBSHOT_DEVICE_WAIT=str(wait), FBSHOT_DEVICE_JOBS=str(jobs),
                    FBSHOT_FAULT_TAG=self.tag)

    def run_check(self, adb, program=None, wait=WAIT, jobs=4):
        """(status, stdout, stderr, what is left in the device folder) of a run of the script
        in a session of its own."""
        done = subprocess.run([SCRIPT, program or PROGRAM], capture_output=True,
                              env=self.environment(adb, wait, jobs), timeout=4 * WAIT,
                              stdin=subprocess.DEVNULL, start_new_session=True)
        return (done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1"),
                os.listdir(self.device))

    def deaf_program(self):
        """The path of a program that runs HANGS_DEAF."""
        path = os.path.join(self.folder, "test_fbshot")
        with open(path, "w") as file:
            file.write("#!%s\n%s" % (sys.executable, HANGS_DEAF))
        os.chmod(path, 0o755)
        return path

    def test_a_failed_removal_is_told(self):
        """The device's adb answers 0 whatever its command did, so a removal that failed
        passes for one that worked: the check says all passed, status 0, the folder left."""
        status, stdout, stderr, left = self.run_check(self.adb(["rm -r"], "pretend"))
        self.assertEqual(len(left), 1)
        self.assertEqual(status, 2, stdout.splitlines()[-1:])
        self.assertRegex(stderr, r"\Aremoving [^\n]*\n\Z")

    def test_ctrl_c_during_the_removal_removes_the_folder(self):
        """A Ctrl-C that comes while the folder is being removed ends that adb command too:
        the script says "interrupted: SIGINT", status 130, and leaves the folder."""
        status, stdout, stderr, left = self.run_check(self.adb(["rm -r"], "interrupt"))
        self.assertEqual((status, stdout, stderr), (130, "", "interrupted: SIGINT\n"))
        self.assertEqual(left, [])

    def test_no_adb_is_left_running(self):
        """A run whose `adb shell` does not answer, and whose kill's adb command does not
        either: the check stops with status 2, but that `adb shell` is left running after
        the script. (The other runs go on, two at once, with a short wait.)"""
        status, _, stderr, _ = self.run_check(self.adb(["<in/1 ", ".late"], "hang"),
                                              wait=3, jobs=2)
        self.assertEqual(status, 2, stderr)
        time.sleep(1)
        self.assertEqual([command_line(pid) for pid in tagged(self.tag)], [])

    def test_hang_up_of_the_terminal(self):
        """The terminal closed while the check runs: the script cleans up, but its
        "interrupted: SIGHUP" on the closed terminal fails (EIO), and it ends with status 1,
        as when a check failed, instead of 129."""
        adb = shlex.join([sys.executable, "-S", STAND_IN])
        pid, terminal = pty.fork()
        if pid == 0:
            os.execve(SCRIPT, [SCRIPT, self.deaf_program()], self.environment(adb))
        deadline = time.monotonic() + WAIT
        # Until the first run has started on the device.
        while not any(os.path.exists(os.path.join(self.device, work, "out", "0.pid"))
                      for work in os.listdir(self.device)):
            self.assertLess(time.monotonic(), deadline)
            if select.select([terminal], [], [], 0.05)[0]:
                os.read(terminal, 65536)
        os.close(terminal)
        _, status = os.waitpid(pid, 0)
        self.assertEqual((os.waitstatus_to_exitcode(status), os.listdir(self.device)), (129, []))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: %s PROGRAM" % sys.argv[0])
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:])
