"""End to end: input queued after exit, SIGUSR1 while stdout is full or during bring-up, and
platform calls that crash or hang, injected through the stand-ins."""
import os
import signal
import tempfile

import harness
from harness import (BANNER, CREATE_SHOT, CREATED, EXIT, EXIT_HEAD, HELP, METADATA, ONE, PROMPT,
                     SENSOR_UP, SIGNAL_LINE, ProgramTest, capture, capture_until, run, scratch,
                     session, start_on_caps, traced, wait_until_full)

CAP = capture()
# Stdout of a cap up to the line that announces each of the shot's calls, and the trace up
# to that call, which writes its own line before it acts.
SHOT_CALLS = [
    ("Ormix_facebeauty::Ormix_facebeauty", capture_until(CREATED), ONE[:1]),
    ("Ormix_facebeauty::setFaceMetadata", capture_until(CREATE_SHOT), ONE[:2]),
    ("Ormix_facebeauty::sendCommand", capture_until(harness.SEND), ONE),
]
FAULT_CALLS = ("SensorHal::createInstance SensorHal::prepare SensorHal::control "
               "SensorHal::start SensorHal::stop SensorHal::release "
               "Ormix_facebeauty::Ormix_facebeauty Ormix_facebeauty::setFaceMetadata "
               "Ormix_facebeauty::sendCommand")


def refusal(value):
    return ("FBSHOT_STUB_FAULT is CALL:ACTION, with CALL one of %s and ACTION one of abort, "
            "hang, sigusr1; not: %s\n" % (FAULT_CALLS, value))


def abort_stderr(stderr):
    """Stderr of a run ended by abort(), less the emulator's own report of the signal."""
    return "".join(line for line in stderr.splitlines(True)
                   if not line.startswith("qemu: uncaught target signal 6"))


class QueuedAfterExitTest(ProgramTest):
    ROUNDS = 40

    def test_nothing_runs_after_exit(self):
        # The console reads on after exit only if it is broken; then the rest would run
        # while the main thread stops the sensor and the process ends under it.
        cases = [(word, before, replies)
                 for word in ("exit", "q")
                 for before, replies in (("", []), ("help\ncap\n", [HELP, CAP]))]

        def one_round(number):
            word, before, replies = cases[number % len(cases)]
            result = run(before + word + "\n" + "cap\nhelp\nexit\n" * 3000)
            # The process ends only once its last prompt is out.
            self.assertEqual(result.stdout, session(*replies, EXIT), (word, before))
            self.assertEqual(result.trace, traced(*(ONE if before else [])), (word, before))
            self.assertEqual(result.stderr, "")
            self.assertEqual(result.status, 0)

        self.run_rounds(self.ROUNDS, one_round)


class FullStdoutTest(ProgramTest):
    ROUNDS = 24

    def test_sigusr1_while_blocked_writing(self):
        """Stdout is a pipe that nobody reads until the console is blocked writing to it;
        then SIGUSR1 comes, and the pipe is drained. No byte is lost, the signal's line
        stands once between whole lines or after a prompt, and the command under way
        finishes."""
        reply = CAP + PROMPT

        def one_round(number):
            trace_path = scratch(self, "trace")
            with tempfile.TemporaryFile() as stdin:
                # Odd rounds: a non-blocking stdout, and a burst of signals.
                process, read_end = start_on_caps(stdin, trace_path, number % 2 == 0)
                signals = 1 + 2 * (number % 2)
                try:
                    wait_until_full(read_end)
                    threads = harness.thread_ids(process.pid)
                    for _ in range(signals):
                        process.send_signal(signal.SIGUSR1)
                    output = harness.Reader(read_end).until(
                        lambda: not threads <= harness.thread_ids(process.pid),
                        "end of the console's thread")
                    self.assertIsNone(process.poll(), "the main thread polls on")
                finally:
                    harness.kill(process)
                    os.close(read_end)
                self.assertEqual(process.stderr.read(), b"")
                process.stderr.close()
                self.assertNotIn("SensorHal::stop", harness.read_trace(trace_path))
            self.assertCountOnce(output, SIGNAL_LINE)
            before, after = output.split(SIGNAL_LINE)
            self.assertEndsWith(before, ("\n", PROMPT))
            self.assertNotIn(PROMPT, after)
            whole = before + after
            start = BANNER + HELP + PROMPT
            self.assertStartsWith(whole, start)
            caps = whole[len(start):]
            count = caps.count(METADATA)
            # Whole replies, the last one without its prompt when the signal came inside it.
            if caps != reply * count:
                self.assertEqual(caps, reply * (count - 1) + CAP)

        self.run_rounds(self.ROUNDS, one_round)


class SlowReaderAtExitTest(ProgramTest):
    def test_last_output_reaches_a_slow_reader(self):
        """Stdout is a one-page pipe, filled beforehand so that the output up to "Exit From
        CLI" leaves too little room for the last prompt. The reader starts only once the
        sensor is stopped and released, and late: the process ends only once its output is
        written, all of it. "Exit From CLI" is in the pipe before the sensor is stopped. A
        SIGUSR1 that comes at SensorHal::stop has its line written too: after the prompt, or
        in its place when it came first."""
        rows = [("exit", None, [PROMPT]),
                ("SIGUSR1 at SensorHal::stop", {"FBSHOT_STUB_FAULT": "SensorHal::stop:sigusr1"},
                 [PROMPT + SIGNAL_LINE, SIGNAL_LINE])]

        def check(env, tails):
            console, read_end, filler = harness.exit_into_a_nearly_full_pipe(self, env)
            self.assertEqual(harness.held_bytes(read_end), len(filler) + len(EXIT_HEAD))
            # The reader comes once every thread sleeps, the console's in its write and the
            # main thread's in its wait for it: a process that ended under its last output
            # would have done so by then.
            try:
                harness.wait_until_waiting(console.pid)
            except AssertionError:
                self.assertIsNone(console.process.poll(), "ended before its last output was read")
                raise
            output = harness.read_from(read_end)
            self.assertEqual(harness.ended(console.process), 0)
            self.assertStartsWith(output, filler + EXIT_HEAD)
            self.assertIn(output[len(filler + EXIT_HEAD):], tails)
            self.assertEqual(console.trace(), traced())
            self.assertEqual(console.stderr(), "")

        self.run_each([({"msg": name}, lambda env=env, tails=tails: check(env, tails))
                       for name, env, tails in rows])


class SignalBurstTest(ProgramTest):
    ROUNDS = 10

    def test_one_line_for_a_burst_at_the_prompt(self):
        """The first signal ends the console; those that follow find it ending."""
        def one_round(number):
            console = harness.Live()
            try:
                console.read_until(PROMPT)
                for _ in range(4):
                    console.signal(signal.SIGUSR1)
                self.assertEqual(console.sigusr1(), SIGNAL_LINE)
                console.send("help\n")
                self.assertEqual(console.quiet_for(0.5), "")
                self.assertIsNone(console.process.poll())
            finally:
                console.close()

        self.run_rounds(self.ROUNDS, one_round)


class FaultInjectionTest(ProgramTest):
    """A platform call that crashes or hangs: stdout holds every line up to the one that
    announces the call, the trace every call up to it."""

    def test_a_call_that_aborts(self):
        rows = [(call, BANNER + HELP + PROMPT + out, SENSOR_UP + calls)
                for call, out, calls in SHOT_CALLS]
        rows += [("SensorHal::createInstance", BANNER + HELP, SENSOR_UP[:1]),
                 ("SensorHal::start", BANNER + HELP, SENSOR_UP)]

        def one_row(number):
            call, stdout, trace = rows[number]
            result = run("cap\nhelp\n", env={"FBSHOT_STUB_FAULT": call + ":abort"})
            self.assertEqual((call, result.stdout), (call, stdout))
            self.assertEqual((call, result.trace), (call, trace))
            self.assertEqual((call, abort_stderr(result.stderr)), (call, ""))
            self.assertEqual((call, result.status), (call, -signal.SIGABRT))

        self.run_rounds(len(rows), one_row)

    def test_a_call_that_hangs(self):
        def one_row(number):
            call, out, calls = SHOT_CALLS[number]
            console = harness.Live(env={"FBSHOT_STUB_FAULT": call + ":hang"})
            try:
                console.send("cap\nhelp\n")
                self.assertEqual(console.read_until(out), BANNER + HELP + PROMPT + out)
                # The call's trace line comes after its announcement on stdout, and the hang
                # after the line: the CPU is measured from there.
                console.wait_for_trace(lambda trace: len(trace) >= len(SENSOR_UP + calls),
                                       "the trace line of " + call)
                before = console.cpu_seconds()
                self.assertEqual(console.quiet_for(1.0), "")
                self.assertLess(console.cpu_seconds() - before, 0.5, call)
                self.assertIsNone(console.process.poll(), call)
                self.assertEqual(console.trace(), SENSOR_UP + calls)
            finally:
                console.close()

        self.run_rounds(len(SHOT_CALLS), one_row)

    def test_sigusr1_during_bring_up(self):
        """The signal waits for the console: its line, no prompt, and the sensor stays up."""
        calls = ["SensorHal::createInstance", "SensorHal::prepare", "SensorHal::control",
                 "SensorHal::start"]

        def one_row(number):
            call = calls[number]
            console = harness.Live(env={"FBSHOT_STUB_FAULT": call + ":sigusr1"})
            try:
                self.assertEqual(console.read_until(SIGNAL_LINE), BANNER + HELP + SIGNAL_LINE)
                console.send("help\nexit\n")
                self.assertEqual(console.quiet_for(1.0), "", call)
                self.assertIsNone(console.process.poll(), call)
                self.assertEqual(console.trace(), SENSOR_UP, call)
                harness.kill(console.process)
                self.assertEqual(console.stderr(), "")
            finally:
                console.close()

        self.run_rounds(len(calls), one_row)

    def test_fault_values(self):
        # Shown on one line, control bytes as '?'.
        with self.subTest("line feed"):
            result = run("help\n", env={"FBSHOT_STUB_FAULT": "SensorHal::prepare:abort\nx"})
            self.assertEqual(result.stderr, refusal("SensorHal::prepare:abort?x"))
            self.assertEqual(result.status, 2)
        refused = ["SensorHal::prepare", "SensorHal::prepare:", ":abort", "abort",
                   "SensorHal::prepare:crash", "SensorHal::prepare:ABORT",
                   "SensorHal::prepare:abort ", "sensorhal::prepare:abort",
                   "SensorHal::setConfig:abort", "Ormix_facebeauty#1::sendCommand:abort",
                   "SensorHal::prepare:abort:hang", "SensorHal::prepare::abort"]
        for value in refused:
            with self.subTest(value):
                result = run("help\n", env={"FBSHOT_STUB_FAULT": value})
                self.assertEqual(result.stdout, BANNER + HELP)
                self.assertEqual(result.stderr, refusal(value))
                self.assertEqual(result.trace, [])
                self.assertEqual(result.status, 2)
        with self.subTest("empty is no fault"):
            result = run("help\n", env={"FBSHOT_STUB_FAULT": ""})
            self.assertEqual(result.stdout, session(HELP))
            self.assertEqual(result.trace, traced())
            self.assertEqual(result.status, 0)


if __name__ == "__main__":
    harness.main()
