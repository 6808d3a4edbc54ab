"""The skips that a build's checker forces on a test, each naming why.

Knobs:
  FBSHOT_TEST_UBSAN     1 under UndefinedBehaviorSanitizer
  FBSHOT_TEST_TSAN      1 under ThreadSanitizer
  FBSHOT_TEST_COVERAGE  1 in the coverage build
"""
import os

from . import launch

__unittest = True


def without_wake_pipe_under_ubsan(test):
    """Skips test under UndefinedBehaviorSanitizer, whose type check probes memory through a
    pipe of its own: the low limit of no_wake_pipe refuses it, and the check then reports a
    false error."""
    if os.environ.get("FBSHOT_TEST_UBSAN") == "1":
        test.skipTest("UndefinedBehaviorSanitizer's type check needs a pipe that the low "
                      "descriptor limit refuses")


def ended_run_without_wake_pipe_where_refused(test):
    """Skips test, which runs the program to its end without room for the wake-up pipe,
    where a checker needs more descriptors than that: UndefinedBehaviorSanitizer (above);
    Valgrind, which keeps descriptors of its own; ThreadSanitizer, whose report of the thread
    the program leaves at its end is suppressed by name, named by a symbolizer that it
    starts through a socket pair."""
    without_wake_pipe_under_ubsan(test)
    if launch.under_valgrind():
        test.skipTest("Valgrind needs more descriptors than the low limit leaves")
    if os.environ.get("FBSHOT_TEST_TSAN") == "1":
        test.skipTest("ThreadSanitizer's symbolizer needs more descriptors than the low "
                      "limit leaves")


def ended_run_under_a_limit_of_none(test):
    """Skips test, which has the program end while its descriptor limit is none, where
    something at the end needs a descriptor: ThreadSanitizer's symbolizer, which names the
    thread the program leaves; the coverage build's counters, written at exit."""
    if os.environ.get("FBSHOT_TEST_TSAN") == "1":
        test.skipTest("ThreadSanitizer's symbolizer, which names the thread the program "
                      "leaves at its end, needs descriptors that the limit refuses")
    if os.environ.get("FBSHOT_TEST_COVERAGE") == "1":
        test.skipTest("the coverage counters, written at the end, need descriptors "
                      "that the limit refuses")


def tsan():
    """True under ThreadSanitizer."""
    return os.environ.get("FBSHOT_TEST_TSAN") == "1"
