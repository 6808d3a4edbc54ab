"""What the device check's two test files share: where the script and the stand-in adb are,
the script's module and the tests' harness, a program that never ends, the run of a file's
cases side by side, and their start from ctest's arguments."""
import concurrent.futures
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import device_check  # noqa: E402

harness = device_check.end_to_end()

SCRIPT = os.path.join(ROOT, "scripts", "device-check.sh")
STAND_IN = os.path.join(HERE, "adb")
# A program that writes its start (%r, bytes) and then waits for ever, deaf to the hang-up of
# its terminal: a run that never ends.
HANGS_DEAF = """import os, signal
signal.signal(signal.SIGHUP, signal.SIG_IGN)
os.write(1, %r)
while True:
    signal.pause()
"""


class Cases(harness.ProgramTest):
    """Runs every case_ method at once, in test_cases, each reported as a subtest of its
    own. Each runs the script, which mostly waits; side by side they take the time of the
    longest."""

    def test_cases(self):
        cases = [name for name in dir(self) if name.startswith("case_")]
        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            outcomes = list(pool.map(self.attempt, cases))
        for name, error in zip(cases, outcomes):
            with self.subTest(name[len("case_"):]):
                if error is not None:
                    raise error

    def attempt(self, name):
        """Runs the case; returns its error, or None."""
        try:
            getattr(self, name)()
        except Exception as error:  # reported in the test's own thread
            return error
        return None


def arguments():
    """(PROGRAM, EMULATOR...) from the command line: the program's path, made absolute, and
    the emulator's command, for a cross build. Exits with a usage line without a program, and
    with 77 (ctest's skip) where mksh, the device's shell, is not installed."""
    if len(sys.argv) < 2:
        sys.exit("usage: %s PROGRAM [EMULATOR...]" % sys.argv[0])
    if not shutil.which("mksh"):
        print("mksh, the device's shell, is not installed "
              "(scripts/test.sh --install-only host installs it)")
        sys.exit(77)
    return os.path.abspath(sys.argv[1]), sys.argv[2:]
