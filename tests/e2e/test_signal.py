"""End to end: SIGUSR1 at any moment, on any thread, ends the console only, again and again."""
import ctypes
import os
import random
import signal
import socket
import time

import harness
from harness import (BANNER, CREATE_SHOT, CREATED, EXIT, HELP, METADATA, PROMPT, SEND,
                     SENSOR_UP, SIGNAL_LINE, ProgramTest, capture, capture_until, no_wake_pipe,
                     scratch, shot, skips, thread_count, traced, wait_for_fewer_threads,
                     wait_for_thread, wait_until_waiting, with_write_shim)

CAP = capture()
LAST = SEND
SHOT_THREADS = {"FBSHOT_STUB_SHOT_THREADS": "1"}


def cap_with_signal_line_after(line):
    """Stdout of one cap with the signal's line right after line."""
    at = CAP.index(line) + len(line)
    return CAP[:at] + SIGNAL_LINE + CAP[at:]


# Where the first shot's thread takes SIGUSR1, as the write shim decides: (name, the shim's
# settings, stdout of the cap).
CHOSEN_MOMENTS = [
    # Stdout held by the console, its line half written: the handler leaves its line, and
    # the console writes it after its own.
    ("in the console's write of a line",
     {"FBSHOT_SHORT_WRITES": "12", "FBSHOT_PAUSE_AT": "x_facebeauty xxx"},
     cap_with_signal_line_after(CREATED)),
    # Stdout free, the console in sendCommand (paused at the stand-in's trace line): the
    # handler writes its line, held in its write while the console goes on, and the
    # console's next line waits for it.
    ("in sendCommand, the handler's write held",
     {"FBSHOT_PAUSE_AT": "Ormix_facebeauty#1::sendCommand", "FBSHOT_PAUSE_HOLD": "1"},
     cap_with_signal_line_after(CREATE_SHOT)),
]


class SignalTest(ProgramTest):
    ROUNDS = 200

    def after_signal(self, console, threads=None):
        """Input sent after the signal's line gets no answer, the main thread polls on with
        the sensor up, and nothing reaches stderr. Returns what stdout brought meanwhile:
        the rest of a command that was under way, if one was: until the console's thread has
        ended, when threads are the program's threads before the signal was sent (no other
        thread ends); else until stdout falls quiet, as for a console that cannot end."""
        console.send("help\nexit\n")
        if threads is not None:
            after = console.until_one_ends(threads)
        else:
            after = console.until_quiet(0.15)
        self.assertIsNone(console.process.poll())
        self.assertNotIn("SensorHal::stop", console.trace())
        self.assertNotIn(PROMPT, after)
        harness.kill(console.process)
        self.assertEqual(console.stderr(), "")
        return after

    def test_sigusr1_while_waiting(self):
        def round_body(_):
            console = self.live()
            console.read_until(PROMPT)
            threads = console.threads()
            self.assertEqual(console.sigusr1(), SIGNAL_LINE)
            self.assertEqual(self.after_signal(console, threads), "")
            console.close()

        self.run_rounds(self.ROUNDS, round_body)

    def busy_round(self, env=None, send_signal=None):
        """Runs a stream of caps, sends SIGUSR1 while they run (by send_signal(console) when
        given) and checks the whole stdout: the signal's line once, between whole replies,
        the command under way finished, nothing after it, the console ended."""
        console = self.live(env=env)
        console.send("cap\n" * 200)
        before = console.read_until(METADATA)
        threads = console.threads()
        before += console.sigusr1(send_signal and (lambda: send_signal(console)))
        before = before[:-len(SIGNAL_LINE)]
        self.assertStartsWith(before, BANNER + HELP + PROMPT)
        # The signal's line falls between whole writes. The command under way
        # finishes, but no prompt and no other command follow. Its last line is
        # awaited first, so that a busy machine's pause cannot pass for the end.
        after = ""
        if not before.endswith((LAST, PROMPT)):
            after = console.read_until(LAST)
        after += self.after_signal(console, threads)
        self.assertNotIn(PROMPT, after)
        whole = (before + after).replace(BANNER + HELP, "", 1).replace(PROMPT, "")
        self.assertEqual(whole, CAP * whole.count(METADATA))
        self.assertLessEqual(after.count(METADATA), 1)
        console.close()

    def test_sigusr1_while_busy_with_caps(self):
        self.run_rounds(self.ROUNDS, lambda _: self.busy_round())

    def test_sigusr1_at_random_moments_with_shot_threads(self):
        """Each shot starts a thread that lives on, with SIGUSR1 let in as on the console
        thread, so the handler often runs on one of them while the console writes."""
        def round_body(number):
            rng = random.Random(number)

            def send_signal(console):
                time.sleep(rng.uniform(0, 0.05))
                console.signal(signal.SIGUSR1)

            self.busy_round(SHOT_THREADS, send_signal)

        self.run_rounds(self.ROUNDS, round_body)

    def test_sigusr1_on_a_shot_thread_alone(self):
        """The signal sent to the first shot's thread alone, while the console writes the
        replies of further caps: the same result as when the console takes it."""
        def send_signal(console):
            tid = wait_for_thread(console.pid, "shot 1")
            tgkill(console.pid, tid, signal.SIGUSR1)

        self.run_rounds(self.ROUNDS // 4, lambda _: self.busy_round(SHOT_THREADS, send_signal))

    def test_sigusr1_on_a_shot_thread_at_a_chosen_moment(self):
        """The write shim pauses a chosen write of a cap, sends SIGUSR1 to the first shot's
        thread alone and lets the write go once that handler is done with its line (or, held,
        once the console has gone on to write or to wait): the line lands where the hand-over
        puts it, every time."""
        def check(settings, expected):
            env = with_write_shim(self, scratch(self, "writes"),
                                  dict(SHOT_THREADS, FBSHOT_PAUSE_SIGNAL="shot 1", **settings))
            console = self.live(env=env)
            console.send("cap\n")
            seen = console.read_until(LAST)
            seen += self.after_signal(console)
            self.assertEqual(seen, BANNER + HELP + PROMPT + expected)

        self.run_each([({"msg": name}, lambda settings=settings, expected=expected:
                         check(settings, expected))
                       for name, settings, expected in CHOSEN_MOMENTS])

    def test_sigusr1_on_the_console_at_a_chosen_moment(self):
        """The write shim pauses the console thread at a chosen call and sends SIGUSR1 to that
        thread itself. Taken while it reads a command line, the signal ends the console before
        that line runs. Taken inside exit, once the sensor's stop is asked for: exit's line
        first, then the signal's, no last prompt, and the run ends as after exit."""
        rows = [("in the read of a command line", {"FBSHOT_PAUSE_READ": "1"}, "cap\n",
                 SIGNAL_LINE, None),
                ("in exit's write of its line", {"FBSHOT_PAUSE_AT": EXIT}, "exit\n",
                 EXIT + SIGNAL_LINE, traced())]

        def check(settings, command, expected, trace):
            env = with_write_shim(self, scratch(self, "writes"),
                                  dict(FBSHOT_PAUSE_SIGNAL="self", **settings))
            console = self.live(env=env)
            self.assertEqual(console.read_until(PROMPT), BANNER + HELP + PROMPT)
            console.send(command)
            if trace is None:
                self.assertEqual(console.read_until(SIGNAL_LINE), expected)
                self.assertEqual(self.after_signal(console), "")
                self.assertEqual(console.trace(), SENSOR_UP)
            else:
                self.assertEqual(console.wait(), (0, expected))
                self.assertEqual(console.trace(), trace)
                self.assertEqual(console.stderr(), "")

        self.run_each([({"msg": row[0]}, lambda row=row: check(*row[1:])) for row in rows])

    def test_sigusr1_on_a_shot_thread_as_the_main_thread_ends(self):
        """After exit, the console's last output read and the sensor stopped, the first
        shot's thread takes SIGUSR1 while the main thread is paused at SensorHal::release.
        The handler finds stdout free and writes its line to a stdout that takes a byte a
        write, its first write held until another thread waits: the main thread, once the
        sensor is released, waits for the line before the process ends, and it arrives
        whole."""
        go = scratch(self, "go")
        env = with_write_shim(self, scratch(self, "writes"), dict(
            SHOT_THREADS, FBSHOT_PAUSE_SIGNAL="shot 1", FBSHOT_PAUSE_AT="SensorHal::release",
            FBSHOT_PAUSE_HOLD="1", FBSHOT_PAUSE_GO=go, FBSHOT_SHORT_WRITES="1"))
        console = self.live(env=env)
        console.send("cap\nexit\n")
        self.assertEqual(console.read_until(EXIT + PROMPT),
                         BANNER + HELP + PROMPT + CAP + PROMPT + EXIT + PROMPT)
        console.wait_for_trace(lambda trace: trace == SENSOR_UP + shot(1) + [
            "SensorHal::stop"], "SensorHal::stop as the last call")
        open(go, "w").close()
        status, rest = console.wait()
        self.assertEqual(rest, SIGNAL_LINE)
        self.assertEqual(status, 0)
        self.assertEqual(console.trace(), traced(*shot(1)))
        self.assertEqual(console.stderr(), "")

    def test_sigusr1_on_a_shot_thread_while_the_console_hangs(self):
        """The console is inside a shot call that never returns: the line comes all the
        same, from the shot thread that takes the signal."""
        console = self.live(env=dict(SHOT_THREADS,
                                     FBSHOT_STUB_FAULT="Ormix_facebeauty::sendCommand:hang"))
        console.send("cap\n")
        hung = capture_until(SEND)
        self.assertEqual(console.read_until(hung), BANNER + HELP + PROMPT + hung)
        tid = wait_for_thread(console.pid, "shot 1")
        self.assertEqual(console.sigusr1(lambda: tgkill(console.pid, tid, signal.SIGUSR1)),
                         SIGNAL_LINE)
        self.assertEqual(self.after_signal(console), "")

    def test_sigusr1_on_a_shot_thread_while_the_console_waits(self):
        """The console waits at the prompt after a cap, and the first shot's thread takes the
        signal: the console's thread ends, woken by the wake-up byte or, without room for the
        wake-up pipe, at its next look within the wait's bound. The input sent afterwards
        stays unread, in the pipe, with no command run."""
        def check(preexec):
            if preexec is not None:
                skips.without_wake_pipe_under_ubsan(self)
            read_end, write_end = os.pipe()
            self.addCleanup(os.close, write_end)
            self.addCleanup(os.close, read_end)
            console = self.live(stdin=read_end, env=SHOT_THREADS, preexec_fn=preexec)
            os.write(write_end, b"cap\n")
            self.assertEqual(console.read_until(CAP + PROMPT),
                             BANNER + HELP + PROMPT + CAP + PROMPT)
            tid = wait_for_thread(console.pid, "shot 1")
            wait_until_waiting(console.pid)
            # Long enough for the wait's bound to pass a few times: it goes on quietly.
            self.assertEqual(console.quiet_for(0.5), "")
            threads = thread_count(console.pid)
            self.assertEqual(console.sigusr1(lambda: tgkill(console.pid, tid,
                                                            signal.SIGUSR1)), SIGNAL_LINE)
            wait_for_fewer_threads(console.pid, threads)
            os.write(write_end, b"help\ncap\n")
            self.assertEqual(console.quiet_for(1.0), "")
            self.assertIsNone(console.process.poll())
            self.assertEqual(console.trace(), SENSOR_UP + shot(1))
            os.set_blocking(read_end, False)
            try:
                left = os.read(read_end, 100)
            except BlockingIOError:
                left = b""
            self.assertEqual(left, b"help\ncap\n")

        self.run_each([({"wake_pipe": True}, lambda: check(None)),
                       ({"wake_pipe": False}, lambda: check(no_wake_pipe))])

    def test_no_wake_byte_to_stdin_without_the_wake_pipe(self):
        """Without room for the wake-up pipe, stdin a socket: SIGUSR1 at the prompt ends the
        console, and nothing is written to stdin, whose peer receives nothing."""
        skips.without_wake_pipe_under_ubsan(self)
        ours, theirs = socket.socketpair()
        self.addCleanup(ours.close)
        console = self.live(stdin=theirs.fileno(), preexec_fn=no_wake_pipe)
        theirs.close()
        console.read_until(PROMPT)
        threads = thread_count(console.pid)
        self.assertEqual(console.sigusr1(), SIGNAL_LINE)
        # The console's thread has ended: the handler has long returned.
        wait_for_fewer_threads(console.pid, threads)
        ours.setblocking(False)
        with self.assertRaises(BlockingIOError):
            ours.recv(100)
        self.assertIsNone(console.process.poll())

    def test_sigusr1_after_the_end_of_input_on_a_shot_thread(self):
        """The console has ended at the end of input and SensorHal::stop hangs: a SIGUSR1
        that a shot's thread takes prints nothing, as there is no console left to end."""
        console = self.live(env=dict(SHOT_THREADS, FBSHOT_STUB_FAULT="SensorHal::stop:hang"))
        console.send("cap\n")
        console.process.stdin.close()
        self.assertEqual(console.read_until(CAP + PROMPT), BANNER + HELP + PROMPT + CAP + PROMPT)
        console.wait_for_call("SensorHal::stop")
        tid = wait_for_thread(console.pid, "shot 1")
        tgkill(console.pid, tid, signal.SIGUSR1)
        console.signal(signal.SIGUSR1)
        self.assertEqual(console.quiet_for(0.5), "")
        self.assertIsNone(console.process.poll())

    def test_sigusr1_after_a_cap_runs_it_not_again(self):
        """The console waits at the prompt after a cap, the line still in its buffer: the
        signal ends the console without running that line a second time."""
        console = self.live()
        console.send("cap\n")
        self.assertEqual(console.read_until(CAP + PROMPT), BANNER + HELP + PROMPT + CAP + PROMPT)
        self.assertEqual(console.sigusr1(), SIGNAL_LINE)
        self.assertEqual(self.after_signal(console), "")
        self.assertEqual(console.trace(), SENSOR_UP + shot(1))

    def test_sigusr1_after_exit_while_the_sensor_stop_hangs(self):
        """After exit the main thread hangs in SensorHal::stop; the console thread is still
        there to take the signal and print its line. With and without the wake-up pipe."""
        def check(preexec):
            if preexec is not None:
                skips.without_wake_pipe_under_ubsan(self)
            console = self.live(env={"FBSHOT_STUB_FAULT": "SensorHal::stop:hang"},
                                preexec_fn=preexec)
            self.assertEqual(console.read_until(PROMPT), BANNER + HELP + PROMPT)
            console.send("exit\n")
            self.assertEqual(console.read_until(EXIT + PROMPT), EXIT + PROMPT)
            console.wait_for_trace(lambda trace: trace == SENSOR_UP + ["SensorHal::stop"],
                                   "SensorHal::stop as the last call")
            self.assertEqual(console.sigusr1(), SIGNAL_LINE)
            self.assertEqual(console.quiet_for(0.3), "")
            self.assertIsNone(console.process.poll())
            self.assertEqual(console.trace(), SENSOR_UP + ["SensorHal::stop"])

        self.run_each([({"wake_pipe": True}, lambda: check(None)),
                       ({"wake_pipe": False}, lambda: check(no_wake_pipe))])


    def test_sigusr1_on_a_shot_thread_after_exit_while_the_sensor_stop_hangs(self):
        """After exit the main thread hangs in SensorHal::stop and the console waits for the
        end of the run; a shot's thread takes the signal: its wake-up byte ends the console's
        wait, which the signal did not cut, and its line is out. The main thread hangs on."""
        console = self.live(env=dict(SHOT_THREADS, FBSHOT_STUB_FAULT="SensorHal::stop:hang"))
        console.send("cap\nexit\n")
        self.assertEqual(console.read_until(EXIT + PROMPT),
                         BANNER + HELP + PROMPT + capture() + PROMPT + EXIT + PROMPT)
        console.wait_for_trace(lambda trace: trace == SENSOR_UP + shot(1) + ["SensorHal::stop"],
                               "SensorHal::stop as the last call")
        tid = wait_for_thread(console.pid, "shot 1")
        wait_until_waiting(console.pid)
        threads = thread_count(console.pid)
        self.assertEqual(console.sigusr1(lambda: tgkill(console.pid, tid, signal.SIGUSR1)),
                         SIGNAL_LINE)
        wait_for_fewer_threads(console.pid, threads)
        self.assertEqual(console.quiet_for(0.3), "")
        self.assertIsNone(console.process.poll())


def tgkill(pid, tid, number):
    """Sends signal number to thread tid of process pid alone."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.tgkill(pid, tid, number) != 0:
        raise OSError(ctypes.get_errno(), "tgkill")

if __name__ == "__main__":
    harness.main()
