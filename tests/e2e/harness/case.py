"""The end-to-end test case: its cases and rounds run side by side on the build's slots, rows
checked, and comparisons that fail short (compare.py) whatever the size of what they compare.

Knobs: none; the runner's --row NAME fills CHOSEN_ROWS.
"""
import threading
import traceback
import unittest

from . import rows as row_data
from .compare import around, difference
from .waits import shown
from .program import Live, run
from .slots import CASE, run_cases

__unittest = True

# The rows that --row chose: a table's rows are then only those.
CHOSEN_ROWS = []


def where_it_failed(error):
    """"at FILE:LINE in FUNCTION" for the innermost frame of error's traceback that is no part
    of the harness or of unittest, or None."""
    frames = [frame for frame, _ in traceback.walk_tb(error.__traceback__)
              if "__unittest" not in frame.f_globals]
    if not frames:
        return None
    frame = frames[-1]
    return "at %s:%d in %s" % (frame.f_code.co_filename.rsplit("/", 1)[-1], frame.f_lineno,
                               frame.f_code.co_name)


class ProgramTest(unittest.TestCase):
    def assertEqual(self, first, second, msg=None):
        """Fails unless first == second, with a report of the first line that differs
        (compare.difference), msg in front."""
        report = difference(second, first, "the value")
        if report is not None:
            raise self.failureException(report if msg is None else "%s: %s" % (shown(msg), report))

    def assertIn(self, member, container, msg=None):
        if member not in container:
            self.fail("%s%s not in %s" % ("" if msg is None else shown(msg) + ": ", shown(member),
                                          shown(container)))

    def assertNotIn(self, member, container, msg=None):
        if member in container:
            where = around(container, member) if isinstance(container, str) else shown(container)
            self.fail("%s%s is in:\n%s" % ("" if msg is None else shown(msg) + ": ",
                                          shown(member), where))

    def assertStartsWith(self, text, start):
        """Fails unless text begins with start, showing where they part."""
        self.assertEqual(text[:len(start)], start, "the text's beginning")

    def assertEndsWith(self, text, endings):
        """Fails unless text ends with one of endings, naming them and showing text's last
        line."""
        if not text.endswith(tuple(endings)):
            last_line = text[text.rfind("\n", 0, len(text) - 1) + 1:]
            self.fail("expected the text to end with one of %r; its last line is %s"
                      % (tuple(endings), shown(last_line)))

    def assertCountOnce(self, text, part):
        """Fails unless part is in text exactly once, showing the lines around the first
        times it is, or text's last lines when it is not."""
        count = text.count(part)
        if count != 1:
            self.fail("expected %r once, found it %d times in:\n%s" % (part, count, around(text, part)))

    def run_each(self, cases):
        """Runs each case (subtest parameters, function) up to program_slots() at a time, then
        reports each as its own subtest, in order, with what its function raised: a failure
        as its message and the test's line it came from. With rows chosen (--row), the rows of
        a table (cases named by msg) are only those; a chosen name that the table does not
        have fails the test, listing the names it has."""
        named = [params["msg"] for params, _ in cases if "msg" in params]
        if CHOSEN_ROWS and named:
            missing = [name for name in CHOSEN_ROWS if name not in named]
            if missing:
                self.fail("no row named %s (--only names the test whose table has it); "
                          "the rows are:\n%s"
                          % (", ".join(map(repr, missing)), "\n".join(map(repr, named))))
            cases = [case for case in cases if case[0].get("msg") in CHOSEN_ROWS]

        def attempt(function):
            try:
                function()
            except Exception as error:  # reported below, in the test's own thread
                return error
            return None

        outcomes = run_cases([function for _, function in cases], attempt)
        for (params, _), error in zip(cases, outcomes):
            with self.subTest(**params):
                if isinstance(error, self.failureException):
                    where = where_it_failed(error)
                    raise self.failureException(
                        str(error) if where is None else "%s\n%s" % (where, error)) from None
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

    def live(self, **kwargs):
        """The program started as Live, ended when the case of run_each that started it
        ends, else when the test does."""
        console = Live(**kwargs)
        ends = getattr(CASE, "ends", None)
        (self.addCleanup if ends is None else ends.append)(console.close)
        return console

    def check_rows(self, rows):
        """Runs each row (rows.py), several at once, and compares the whole stdout, the trace,
        stderr and the exit status exactly."""
        def check(row):
            report = row_data.mismatch(row, run(row_data.stdin(row)))
            if report is not None:
                raise self.failureException(report)

        self.run_each([({"msg": row_data.name(row)}, lambda row=row: check(row)) for row in rows])
