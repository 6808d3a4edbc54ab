"""End to end: input queued after exit, SIGUSR1 while stdout is full or during bring-up, and
platform calls that crash or hang, injected through the stand-ins."""
import array
import fcntl
import os
import select
import signal
import subprocess
import tempfile
import termios
import time

import fbshot
from fbshot import (BANNER, EXIT, HELP, PROMPT, SENSOR_UP, SIGNAL_LINE,
                    ProgramTest, run, session, traced)
from test_capture import ONE, capture

CAP = capture()
# Stdout of a cap up to the line that announces each of the shot's calls, and the trace up
# to that call, which writes its own line before it acts.
SHOT_CALLS = [
    ("Ormix_facebeauty::Ormix_facebeauty", CAP[:CAP.index("Created")], ONE[:1]),
    ("Ormix_facebeauty::setFaceMetadata", CAP[:CAP.index("Create pSingleShot")], ONE[:2]),
    ("Ormix_facebeauty::sendCommand", CAP[:CAP.index("sendCommand")], ONE),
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
            with tempfile.TemporaryFile() as stdin, fbshot.trace_file() as trace_path:
                # Odd rounds: a non-blocking stdout, and a burst of signals.
                process, read_end = start_on_caps(stdin, trace_path, number % 2 == 0)
                signals = 1 + 2 * (number % 2)
                try:
                    wait_until_full(read_end)
                    threads = fbshot.thread_ids(process.pid)
                    for _ in range(signals):
                        process.send_signal(signal.SIGUSR1)
                    output = drain(read_end, process.pid, threads)
                    self.assertIsNone(process.poll(), "the main thread polls on")
                finally:
                    fbshot.kill(process)
                    os.close(read_end)
                self.assertEqual(process.stderr.read(), b"")
                process.stderr.close()
                self.assertNotIn("SensorHal::stop", fbshot.read_trace(trace_path))
            self.assertCountOnce(output, SIGNAL_LINE)
            before, after = output.split(SIGNAL_LINE)
            self.assertEndsWith(before, ("\n", PROMPT))
            self.assertNotIn(PROMPT, after)
            whole = before + after
            start = BANNER + HELP + PROMPT
            self.assertStartsWith(whole, start)
            caps = whole[len(start):]
            count = caps.count("FBmetadata")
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
            console, read_end, filler = exit_into_a_nearly_full_pipe(self, env)
            held = array.array("i", [0])
            fcntl.ioctl(read_end, termios.FIONREAD, held)
            self.assertEqual(held[0], len(filler) + len(EXIT_HEAD))
            # The reader comes once every thread sleeps, the console's in its write and the
            # main thread's in its wait for it: a process that ended under its last output
            # would have done so by then.
            from test_idle import wait_until_waiting
            try:
                wait_until_waiting(console.process.pid)
            except AssertionError:
                self.assertIsNone(console.process.poll(), "ended before its last output was read")
                raise
            output = fbshot.read_from(read_end)
            self.assertEqual(fbshot.ended(console.process), 0)
            self.assertStartsWith(output, filler + EXIT_HEAD)
            self.assertIn(output[len(filler + EXIT_HEAD):], tails)
            self.assertEqual(console.trace(), traced())
            self.assertEqual(console.stderr(), "")

        self.run_each([({"msg": name}, lambda env=env, tails=tails: check(env, tails))
                       for name, env, tails in rows])


# Stdout of a run on "exit" up to its last prompt.
EXIT_HEAD = BANNER + HELP + PROMPT + EXIT


def exit_into_a_nearly_full_pipe(test, env=None, preexec=None):
    """Starts the program with stdout a one-page pipe that already holds filler, sends exit
    and waits until the sensor is stopped and released. The output up to "Exit From CLI"
    leaves 3 bytes free, too few for the last prompt. Returns the console, the pipe's read
    end (closed at cleanup) and the filler."""
    read_end, write_end = os.pipe()
    test.addCleanup(os.close, read_end)
    try:
        fcntl.fcntl(write_end, 1031, 4096)  # F_SETPIPE_SZ
        filler = "." * (4096 - len(EXIT_HEAD) - 3)
        os.write(write_end, filler.encode())
        console = test.live(env=env, stdout=write_end, preexec_fn=preexec)
    finally:
        os.close(write_end)
    console.send("exit\n")
    console.wait_for_trace(lambda trace: trace == traced(), "the sensor stopped and released")
    return console, read_end, filler


def start_on_caps(stdin, trace_path, blocking=True, pipe_size=None, env=None):
    """Starts the program on 2000 caps written to the file stdin, its stdout a new pipe
    (blocking or not, of pipe_size bytes or the default) that nobody reads yet, with the
    further variables env; returns the process and the pipe's read end."""
    stdin.write(b"cap\n" * 2000)
    stdin.seek(0)
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, blocking)
    if pipe_size is not None:
        fcntl.fcntl(write_end, 1031, pipe_size)  # F_SETPIPE_SZ
    process = subprocess.Popen(fbshot.PROGRAM, stdin=stdin, stdout=write_end,
                               stderr=subprocess.PIPE, env=fbshot.environment(trace_path, env))
    os.close(write_end)
    return process, read_end


def wait_until_full(fd, timeout=None):
    """Waits until the pipe read by fd stops filling with most of its capacity held: its
    writer, with thousands of replies to write, is then blocked on it. Waits timeout seconds
    at most (fbshot.WAIT)."""
    timeout = fbshot.WAIT if timeout is None else timeout
    capacity = fcntl.fcntl(fd, 1032)  # F_GETPIPE_SZ
    held = array.array("i", [0])
    last = -1
    deadline = time.monotonic() + timeout
    steady = 0
    while time.monotonic() < deadline:
        fcntl.ioctl(fd, termios.FIONREAD, held)
        steady = steady + 1 if held[0] == last and held[0] > capacity // 2 else 0
        last = held[0]
        if steady >= 5:
            return
        time.sleep(0.05)
    raise AssertionError("stdout never filled in %g s: %d of %d bytes"
                         % (timeout, held[0], capacity))


def thread_count(pid):
    return len(fbshot.thread_ids(pid))


def drain(fd, pid, threads, timeout=None):
    """Reads fd until one of threads (fbshot.thread_ids(pid)) has ended, the console's, and
    then all that is left in it; returns the text. Fails after timeout seconds (fbshot.WAIT),
    with what came."""
    return fbshot.read_until_a_thread_ends(fd, pid, threads, timeout).decode("latin-1")


class SignalBurstTest(ProgramTest):
    ROUNDS = 10

    def test_one_line_for_a_burst_at_the_prompt(self):
        """The first signal ends the console; those that follow find it ending."""
        def one_round(number):
            console = fbshot.Live()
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
            console = fbshot.Live(env={"FBSHOT_STUB_FAULT": call + ":hang"})
            try:
                console.send("cap\nhelp\n")
                self.assertEqual(console.read_until(out), BANNER + HELP + PROMPT + out)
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
            console = fbshot.Live(env={"FBSHOT_STUB_FAULT": call + ":sigusr1"})
            try:
                self.assertEqual(console.read_until(SIGNAL_LINE), BANNER + HELP + SIGNAL_LINE)
                console.send("help\nexit\n")
                self.assertEqual(console.quiet_for(1.0), "", call)
                self.assertIsNone(console.process.poll(), call)
                self.assertEqual(console.trace(), SENSOR_UP, call)
                fbshot.kill(console.process)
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
    fbshot.main()
