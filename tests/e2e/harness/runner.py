"""The runner of an end-to-end test file: its command line, the tests it runs, the skips it
names and the status CTest reads.

  python3 tests/e2e/test_FILE.py [--only Class.method]... [--row NAME]...
          PROGRAM NO_THREAD_PROGRAM [EMULATOR...]

Knobs: the command line's. --only runs only the tests named (one CTest test each); --row runs
only the rows of that name of a test's table. A run whose every test was skipped, whole or in
each of its subtests, exits SKIPPED (77, the tests' SKIP_RETURN_CODE), one with a failure 1;
every skip is named with its reason on the last lines of stderr, as
"skipped: Class.method[ subtests]: reason".
"""
import sys
import unittest

from . import launch
from .case import CHOSEN_ROWS
from .slots import take_slot
from .watcher import start_watcher

SKIPPED = 77
USAGE = "usage: %s [--only TEST]... [--row NAME]... PROGRAM NO_THREAD_PROGRAM [EMULATOR...]"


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


def main():
    """Takes the program paths from the command line and runs the file's tests, or those
    named with --only, with only the table rows named with --row; exits with the usage line
    on arguments it cannot take, 1 when a test failed, SKIPPED when every test skipped."""
    args = sys.argv[1:]
    only = []
    while len(args) >= 2 and args[0] in ("--only", "--row"):
        (only if args[0] == "--only" else CHOSEN_ROWS).append(args[1])
        args = args[2:]
    if len(args) < 2 or args[0].startswith("-"):
        sys.exit(USAGE % sys.argv[0])
    launch.configure(args[0], args[1], args[2:])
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
