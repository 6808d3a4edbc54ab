"""handler_calls.py's reading of the sources against each way to install a handler and to call
futex(2) in handler_plants.cpp: the handlers it finds, the failures it reports, and its verdict
on each syscall(), compared whole, a row a case."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import handler_calls  # noqa: E402

PLANTS = os.path.join(HERE, "handler_plants.cpp")
WHERE = "tests/analysis/handler_plants.cpp"

# (case, handlers found, failures, {line: verdict of each syscall() there, None for a wake})
ROWS = [
    ("NONE", [], [], {}),
    ("SA_HANDLER", ["entry"], [], {}),
    ("SA_SIGACTION", ["info_entry"], [], {}),
    ("SIGNAL", ["entry"], [], {}),
    ("IGNORED", [], [], {}),
    ("INITIALISER", ["entry"], [], {}),
    ("VARIABLE", [], [
        WHERE + ":50: entry, of a signal handler's type, has its address taken other than as "
        "sa_handler, sa_sigaction or signal()'s handler: the check cannot tell whether it "
        "becomes one",
        WHERE + ":51: sa_handler is given chosen, which is no function's name: the check "
        "cannot tell which function it installs"], {}),
    ("CONDITIONAL", ["entry", "plain_handler"], [], {}),
    ("LAMBDA", [], [
        WHERE + ":55: sa_handler is given [ ] ( int ) { }, which is no function's name: the "
        "check cannot tell which function it installs"], {}),
    ("CAST", [], [
        WHERE + ":57: other's address in an explicit cast: the check cannot tell whether it "
        "becomes a signal handler",
        WHERE + ":58: sa_handler is given chosen, which is no function's name: the check "
        "cannot tell which function it installs"], {}),
    ("FUTEX_WAKE", [], [], {60: [None]}),
    ("FUTEX_REDEFINED", [], [
        WHERE + ":11: the project defines FUTEX_WAKE_PRIVATE, which the futex wake's check "
        "reads as the system's"], {60: ["its FUTEX_WAKE_PRIVATE is not the futex wake's 129"]}),
    ("FUTEX_CHOSEN", [], [], {62: [
        "syscall(SYS_futex, _, word != nullptr ? FUTEX_WAIT_PRIVATE : FUTEX_WAKE_PRIVATE, ...), "
        "not syscall(SYS_futex, _, FUTEX_WAKE_PRIVATE, ...)"]}),
    ("FUTEX_WAIT", [], [], {65: [
        "syscall(SYS_futex, _, FUTEX_WAIT_PRIVATE, ...), not syscall(SYS_futex, _, "
        "FUTEX_WAKE_PRIVATE, ...)"]}),
]


class SourcesTest(unittest.TestCase):
    maxDiff = None

    def test_plants(self):
        handler_calls.fingerprints.load_clang()
        root = os.path.dirname(os.path.dirname(HERE))
        for case, handlers, failures, syscalls in ROWS:
            with self.subTest(case):
                sources = handler_calls.Sources()
                job = (PLANTS, root, ["-std=c++17", "-DPLANT_" + case])
                handler_calls.read_unit(job, "", sources)
                os.chdir(root)
                self.assertEqual(sorted(name for name, _ in sources.handlers.values()),
                                 handlers)
                self.assertEqual(sources.failures, failures)
                self.assertEqual({line: v for (_, line), v in sources.syscalls.items()},
                                 syscalls)


if __name__ == "__main__":
    unittest.main()
