"""End to end: where the program waits it wakes only for its 100 ms poll, counted in voluntary
context switches per thread; and no thread blocks a signal that it does not block on purpose."""
import os
import signal
import tempfile
import time

import harness
from harness import (EXIT, PROMPT, SEND, SIGNAL_LINE, ProgramTest, cpu_seconds, no_wake_pipe,
                     scratch, skips, thread_status, wait_until, wait_until_full,
                     wait_until_waiting, wake_pipe_count)

# Voluntary context switches of one thread in WINDOW seconds, one each time it goes to sleep:
# the main thread's 100 ms poll makes about 10 (so does the console's wait for input without
# the wake-up pipe) and a blocked thread next to none, while a thread that wakes every
# millisecond makes a thousand. A busy machine does not raise that count; it raises the
# involuntary switches, a thread put off the processor while it runs, which are not counted.
# A thread that spins never sleeps: CPU time, which a busy machine does not raise either,
# catches it.
WINDOW = 1.0
MOST_SWITCHES = 50

SIGUSR1_AND_SIGPIPE = (1 << (signal.SIGUSR1 - 1)) | (1 << (signal.SIGPIPE - 1))
SIGPIPE_ONLY = 1 << (signal.SIGPIPE - 1)
# Every signal that can be blocked, as glibc's pthread_create blocks them in the creating
# thread until the new thread is made (64 signals on a 64-bit Linux).
EVERY_SIGNAL = ((1 << 64) - 1) & ~(1 << (signal.SIGKILL - 1)) & ~(1 << (signal.SIGSTOP - 1))


def switches(pid):
    """Voluntary context switches so far of each thread, but the coverage build's counter
    writer's."""
    return {tid: int(f["voluntary_ctxt_switches"])
            for tid, f in thread_status(pid).items() if f["Name"] != "coverage-dump"}


def at_prompt(test, preexec):
    console = test.live(preexec_fn=preexec)
    console.read_until(PROMPT)
    return console


def at_prompt_non_blocking_stdin(test, preexec):
    read_end, write_end = os.pipe()
    os.set_blocking(read_end, False)
    test.addCleanup(os.close, write_end)
    console = test.live(stdin=read_end, preexec_fn=preexec)
    os.close(read_end)
    console.read_until(PROMPT)
    return console


def non_blocking_stdin_stdout_to(test, preexec, path):
    """At the prompt with an idle non-blocking stdin, stdout opened on path, where poll(2)
    finds a reader at once."""
    read_end, write_end = os.pipe()
    os.set_blocking(read_end, False)
    test.addCleanup(os.close, write_end)
    stdout = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
    console = test.live(stdin=read_end, stdout=stdout, preexec_fn=preexec)
    os.close(read_end)
    os.close(stdout)
    return console


def non_blocking_stdin_stdout_dev_null(test, preexec):
    console = non_blocking_stdin_stdout_to(test, preexec, os.devnull)
    console.wait_for_call("SensorHal::start")
    wait_until_waiting(console.process.pid)
    return console


def non_blocking_stdin_stdout_a_file(test, preexec):
    path = scratch(test, "stdout")
    console = non_blocking_stdin_stdout_to(test, preexec, path)

    def written():
        with open(path) as stdout:
            return stdout.read()
    wait_until(lambda: written() == harness.session(), "session up to the prompt in the file",
               came=written)
    return console


def writing_to_a_full_non_blocking_stdout(test, preexec):
    stdin = tempfile.TemporaryFile()
    test.addCleanup(stdin.close)
    stdin.write(b"cap\n" * 2000)
    stdin.seek(0)
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    test.addCleanup(os.close, read_end)
    console = test.live(stdin=stdin, stdout=write_end, preexec_fn=preexec)
    os.close(write_end)
    wait_until_full(read_end)
    return console


def after_exit_while_stop_hangs(test, preexec, end_of_input=False):
    console = test.live(env={"FBSHOT_STUB_FAULT": "SensorHal::stop:hang"}, preexec_fn=preexec)
    console.read_until(PROMPT)
    console.send("exit\n")
    if end_of_input:
        console.process.stdin.close()
    console.read_until(EXIT + PROMPT)
    console.wait_for_call("SensorHal::stop")
    return console


def after_exit_at_end_of_input_while_stop_hangs(test, preexec):
    return after_exit_while_stop_hangs(test, preexec, end_of_input=True)


def after_exit_with_the_last_prompt_unread(test, preexec):
    return harness.exit_into_a_nearly_full_pipe(test, preexec=preexec)[0]


def after_sigusr1(test, preexec):
    console = test.live(preexec_fn=preexec)
    console.read_until(PROMPT)
    test.assertEqual(console.sigusr1(), SIGNAL_LINE)
    return console


WAITS = [at_prompt, at_prompt_non_blocking_stdin, non_blocking_stdin_stdout_dev_null,
         non_blocking_stdin_stdout_a_file, writing_to_a_full_non_blocking_stdout,
         after_exit_while_stop_hangs, after_exit_at_end_of_input_while_stop_hangs,
         after_exit_with_the_last_prompt_unread, after_sigusr1]


class IdleTest(ProgramTest):
    def test_waits_wake_only_for_the_poll(self):
        cases = [(wait, pipe) for pipe in (True, False) for wait in WAITS]

        def check(wait, pipe):
            if not pipe:
                skips.without_wake_pipe_under_ubsan(self)
            console = wait(self, None if pipe else no_wake_pipe)
            pid = console.pid
            self.assertEqual(wake_pipe_count(pid), 2 if pipe else 0)
            before, cpu = switches(pid), cpu_seconds(pid)
            time.sleep(WINDOW)
            after, cpu = switches(pid), cpu_seconds(pid) - cpu
            made = {tid: after[tid] - before[tid] for tid in before if tid in after}
            self.assertLessEqual(max(made.values()), MOST_SWITCHES, made)
            self.assertLess(cpu, WINDOW / 4)
            self.assertIsNone(console.process.poll())

        self.run_each([({"wait": wait.__name__, "wake_pipe": pipe},
                         lambda wait=wait, pipe=pipe: check(wait, pipe))
                        for wait, pipe in cases])


class SignalMaskTest(ProgramTest):
    def test_threads_block_only_sigusr1_and_sigpipe(self):
        """The main thread blocks SIGUSR1 (the console's) and SIGPIPE; the console thread and
        the threads started from it (a shot's) block SIGPIPE only."""
        if harness.under_emulator():
            self.skipTest("under an emulator the threads' masks are the emulator's own")
        if skips.tsan():
            self.skipTest("ThreadSanitizer's runtime adds a thread of its own that blocks "
                          "nearly every signal")
        console = self.live(env={"FBSHOT_STUB_SHOT_THREADS": "1"})
        console.read_until(PROMPT)
        console.send("cap\n")
        console.read_until(SEND + PROMPT)
        # The console runs as soon as it is made, and a busy machine may leave the main thread
        # inside pthread_create meanwhile, every signal blocked: its own mask comes after.
        seen = {}

        def settled():
            seen["threads"] = thread_status(console.pid)
            names = [fields["Name"] for fields in seen["threads"].values()]
            return "shot 1" in names and int(seen["threads"][console.pid]["SigBlk"], 16) != EVERY_SIGNAL
        try:
            wait_until(settled, "thread \"shot 1\" and the main thread's own mask")
        except AssertionError:
            pass  # the masks below say what they are
        threads = seen["threads"]
        main_name = threads[console.process.pid]["Name"]
        masks = {}
        for tid, fields in threads.items():
            role = ("main" if tid == console.process.pid else "console" if fields["Name"] == main_name
                    else fields["Name"])
            masks[role] = int(fields["SigBlk"], 16)
        masks.pop("coverage-dump", None)
        self.assertEqual(masks, {"main": SIGUSR1_AND_SIGPIPE, "console": SIGPIPE_ONLY,
                                 "shot 1": SIGPIPE_ONLY})


if __name__ == "__main__":
    harness.main()
