"""The slots that bound how many programs the end-to-end tests of a build run at once, all
files together, and the running of a test's cases side by side on them.

Knobs:
  FBSHOT_TEST_SLOTS     the folder of the build's slots, shared by its end-to-end tests; without
                        it every slot is free (a run by hand)
  FBSHOT_TEST_JOBS      how many slots there are; else CTEST_PARALLEL_LEVEL, else one per core
                        this process may use
"""
import fcntl
import os
import random
import threading
import time

from .waits import WAIT, wait_until

__unittest = True

# How long a test waits for its first slot (45 s natively, grown by FBSHOT_TEST_SLOWDOWN):
# the slots' other holders give each back within a case, so only something outside this
# build's tests holds them longer.
SLOT_WAIT = 9 * WAIT


def program_slots():
    """How many cases (rows, rounds, whole tests) the end-to-end tests of a build run at once,
    all together, and so about how many programs: FBSHOT_TEST_JOBS, else CTEST_PARALLEL_LEVEL,
    else the cores this process may use."""
    return int(os.environ.get("FBSHOT_TEST_JOBS") or os.environ.get("CTEST_PARALLEL_LEVEL")
               or len(os.sched_getaffinity(0)))


class Unshared:
    """A slot of no shared folder: a run by hand, bounded by program_slots() alone."""

    def close(self):
        pass


def free_slot():
    """Takes a free one of the program_slots() slots of the folder FBSHOT_TEST_SLOTS, which
    the end-to-end tests of a build share, and returns it (close() gives it back), or None
    when every one is taken. A slot is a file locked with flock(2), so that the kernel gives
    back those of a test that dies. Without FBSHOT_TEST_SLOTS every slot is free."""
    folder = os.environ.get("FBSHOT_TEST_SLOTS")
    if not folder:
        return Unshared()
    os.makedirs(folder, exist_ok=True)
    numbers = list(range(program_slots()))
    random.shuffle(numbers)
    for number in numbers:
        slot = open(os.path.join(folder, "slot-%d" % number), "a")
        try:
            fcntl.flock(slot, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return slot
        except OSError:
            slot.close()
    return None


def take_slot():
    """Waits for a free slot and returns it. Fails the test when none is free within
    SLOT_WAIT: something outside this build's tests holds them."""
    return wait_until(free_slot, "free one of the %d slots in %s" % (
        program_slots(), os.environ.get("FBSHOT_TEST_SLOTS")), SLOT_WAIT,
        pause=lambda left: time.sleep(min(left, 0.005)))


# The ends of the programs that the case running on this thread started (run_cases).
CASE = threading.local()


def run_cases(functions, attempt):
    """Calls attempt(function) for each of functions and returns the results in order: one
    at a time on the slot that the test holds, and beside it as many more at once as
    program_slots() allows and slots are free, each on a slot taken for it and given back after
    it, so that a test waiting for its first slot soon gets one. The programs that a case
    starts with ProgramTest.live() end with it."""
    results = [None] * len(functions)
    pending = list(range(len(functions)))
    lock = threading.Lock()

    def next_case():
        with lock:
            return pending.pop(0) if pending else None

    def one_case(number):
        CASE.ends = []
        try:
            results[number] = attempt(functions[number])
        finally:
            ends, CASE.ends = CASE.ends, None
            for end in reversed(ends):
                end()

    def on_own_slot():
        number = next_case()
        while number is not None:
            one_case(number)
            number = next_case()

    def on_slot(number, slot):
        try:
            one_case(number)
        finally:
            slot.close()

    threads = [threading.Thread(target=on_own_slot)]
    threads[0].start()
    while pending and threads[0].is_alive():
        if sum(thread.is_alive() for thread in threads) < program_slots():
            slot = free_slot()
            number = None if slot is None else next_case()
            if number is not None:
                threads.append(threading.Thread(target=on_slot, args=(number, slot)))
                threads[-1].start()
            elif slot is not None:
                slot.close()
        time.sleep(0.02)
    for thread in threads:
        thread.join()
    return results
