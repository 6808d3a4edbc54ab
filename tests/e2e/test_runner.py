"""End to end: the statuses of the end-to-end runner itself, which CTest reads: a run whose
every test skipped exits 77 (shown as skipped), one whose other tests passed exits 0, and
either names each skip with its reason on stderr's last lines; and a failing row's report,
short whatever the size of the output."""
import os
import shlex
import subprocess
import sys

import harness
from harness import HELP, PROMPT, ProgramTest, scratch, session

SHIM_TEST = "BadInputTest.test_read_that_fails_once"
SHIM_SKIP = ("skipped: BadInputTest.test_read_that_fails_once [EAGAIN, stdin shared with another "
             "reader] [EINTR, a blocking stdin]: FBSHOT_WRITE_SHIM names no write shim")

# (name, the tests run, exit status, stderr's last lines: unittest's verdict, then the skips)
ROWS = [
    ("every test skipped", [SHIM_TEST], harness.SKIPPED, ["OK (skipped=2)", SHIM_SKIP]),
    ("one skipped, one passed", [SHIM_TEST, "BadInputTest.test_rows"], 0,
     ["OK (skipped=2)", SHIM_SKIP]),
    ("none skipped", ["BadInputTest.test_rows"], 0, ["OK"]),
]


class RunnerTest(ProgramTest):
    def test_skips(self):
        """test_bad_input.py run without the write shim, whose test_read_that_fails_once then
        skips each of its subtests."""
        env = dict(os.environ)
        env.pop("FBSHOT_WRITE_SHIM", None)
        # Unbounded by the build's slots, which this test's own cases may hold every one of.
        env.pop("FBSHOT_TEST_SLOTS", None)
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "test_bad_input.py")

        def check(tests, status, last_lines):
            only = [part for test in tests for part in ("--only", test)]
            command = [sys.executable, path] + only + harness.launch.arguments()
            done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  env=env, timeout=60 * harness.SLOWDOWN, universal_newlines=True)
            self.assertEqual(done.stderr.splitlines()[-len(last_lines):], last_lines, done.stderr)
            self.assertEqual((done.returncode, done.stdout), (status, ""))

        self.run_each([({"msg": row[0]}, lambda row=row: check(*row[1:])) for row in ROWS])

    def test_a_failing_row_is_reported_short(self):
        """The program's prompt changed (its stdout passed through sed): the row fails in a
        few lines, its first differing line among them, and the run exits 1."""
        program = scratch(self, "changed_prompt")
        with open(program, "w") as script:
            script.write("#!/bin/sh\n%s \"$@\" | sed 's/%s/%s>/g'\n" % (
                " ".join(map(shlex.quote, harness.launch.command())), PROMPT, PROMPT[:-1]))
        os.chmod(program, 0o755)
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "test_console.py")
        env = dict(os.environ)
        env.pop("FBSHOT_TEST_SLOTS", None)
        done = subprocess.run([sys.executable, path, "--only", "ConsoleTest.test_rows", "--row",
                               "help", program, harness.launch.arguments()[1]],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                              timeout=60 * harness.SLOWDOWN, universal_newlines=True)
        self.assertEqual(done.returncode, 1, done.stderr)
        report = done.stderr.split("=" * 70 + "\n", 1)[-1].split("-" * 70 + "\nRan ", 1)[0]
        expected = session(HELP)
        self.assertIn(harness.difference(expected, expected.replace(PROMPT, PROMPT[:-1] + ">"),
                                         "stdout"), report)
        self.assertLessEqual(len(report.splitlines()), 10, report)


if __name__ == "__main__":
    harness.main()
