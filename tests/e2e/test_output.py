"""End to end: a stdout that takes fewer bytes than asked, one that fails or cannot be written,
and the writes a command costs, seen through the preloaded write shim."""
import ctypes
import os
import socket
import subprocess

import harness
from harness import (BANNER, HELP, INVALID, PROMPT, SENSOR_UP, SIGNAL_LINE, ProgramTest, capture,
                     read_write_log, run, scratch, session, shot, shots, traced,
                     wait_until_waiting, with_write_shim)

# A long session with every kind of reply: about 26 kB of output in 60 captures.
LONG_INPUT = "cap 1 640 480 1F\nhelp\nfoo\n\ncap\n" * 30
LONG_REPLIES = [capture(640, 480, 1, "1f"), HELP, INVALID, "", capture()] * 30
LONG_CALLS = shots(60)
IP_RECVERR = 11  # <linux/in.h>; Python's socket module does not name it


class ShortWritesTest(ProgramTest):
    def test_every_byte_arrives_in_order(self):
        """Each write to stdout takes at most N bytes: the whole session arrives all the same."""
        def check(most):
            log = scratch(self, "writes")
            env = with_write_shim(self, log, {"FBSHOT_SHORT_WRITES": str(most)})
            result = run(LONG_INPUT, env=env)
            self.assertEqual(result.stdout, session(*LONG_REPLIES))
            self.assertEqual(result.trace, traced(*LONG_CALLS))
            self.assertEqual(result.stderr, "")
            self.assertEqual(result.status, 0)
            writes = read_write_log(log)
            # The shim was in place and cut writes short.
            self.assertGreater(max((asked for asked, _ in writes), default=0), most,
                               "no write asked more than the shim lets through")
            self.assertLessEqual(max(taken for _, taken in writes), most)

        self.run_each([({"most": most}, lambda most=most: check(most)) for most in (1, 7, 100)])

    def test_signal_line_arrives_whole(self):
        env = with_write_shim(self, scratch(self, "writes"), {"FBSHOT_SHORT_WRITES": "1"})
        console = self.live(env=env)
        self.assertEqual(console.read_until(PROMPT), BANNER + HELP + PROMPT)
        self.assertEqual(console.sigusr1(), SIGNAL_LINE)


class RetriedWriteTest(ProgramTest):
    def test_write_that_fails_once_is_retried(self):
        """A write to stdout interrupted (EINTR, as on a socket with a send timeout, which
        SA_RESTART does not restart) or refused by a full non-blocking stdout (EAGAIN), at
        the start, inside a cap and at the end of input: the whole output arrives all the
        same, and the run ends as usual. Two caps with the whole input waiting in a pipe
        make nine writes. After EAGAIN, the wait for room may itself be interrupted (EINTR,
        a signal landing in it): the write is tried again."""
        def check(error, number):
            read_end, write_end = os.pipe()
            os.write(write_end, b"cap\ncap\n")
            os.close(write_end)
            log = scratch(self, "writes")
            settings = {"FBSHOT_WRITE_FAIL": "%d:%s" % (number, error.split(",")[0])}
            if error.endswith("its wait interrupted"):
                settings["FBSHOT_ROOM_POLL_EINTR"] = "1"
            env = with_write_shim(self, log, settings)
            try:
                result = run(read_end, env=env)
            finally:
                os.close(read_end)
            self.assertEqual(result.stdout, session(capture(), capture()))
            self.assertEqual(result.trace, traced(*shots(2)))
            self.assertEqual(result.stderr, "")
            self.assertEqual(result.status, 0)
            writes = read_write_log(log)
            self.assertEqual(len(writes), 10)
            asked = writes[number - 1][0]
            self.assertEqual(writes[number - 1:number + 1], [(asked, -1), (asked, asked)])

        self.run_each([({"error": error, "write": number},
                        lambda error=error, number=number: check(error, number))
                       for error in ("EINTR", "EAGAIN", "EAGAIN, its wait interrupted")
                       for number in (1, 5, 9)])


    def test_write_that_takes_nothing_loses_only_its_piece(self):
        """A write to stdout that takes nothing (returns 0) at the start, inside a cap and at
        the end of input: that piece is given up, not retried forever, and everything after
        it arrives; the run ends as usual. Two caps with the whole input waiting in a pipe
        make nine writes; with writes cut to 100 bytes, the piece given up is what is left
        of the one cut short before it."""
        whole = session(capture(), capture())

        def check(number, most):
            read_end, write_end = os.pipe()
            os.write(write_end, b"cap\ncap\n")
            os.close(write_end)
            log = scratch(self, "writes")
            settings = {"FBSHOT_WRITE_FAIL": "%d:0" % number}
            if most is not None:
                settings["FBSHOT_SHORT_WRITES"] = str(most)
            try:
                result = run(read_end, env=with_write_shim(self, log, settings))
            finally:
                os.close(read_end)
            writes = read_write_log(log)
            if most is None:
                self.assertEqual(len(writes), 9)
            asked = writes[number - 1][0]
            self.assertEqual(writes[number - 1], (asked, 0))
            at = sum(taken for _, taken in writes[:number - 1])
            self.assertEqual(result.stdout, whole[:at] + whole[at + asked:])
            self.assertEqual(result.trace, traced(*shots(2)))
            self.assertEqual(result.stderr, "")
            self.assertEqual(result.status, 0)

        self.run_each([({"write": number, "most": most},
                        lambda number=number, most=most: check(number, most))
                       for most in (None, 100) for number in (1, 5, 9)])


class FailingStdoutTest(ProgramTest):
    INPUT = "cap\nhelp\nfoo\n" * 20
    CALLS = shots(20)

    def test_every_command_runs(self):
        """A stdout that fails each write, or that was closed: every command still runs, the
        run ends by itself as usual, and each write is tried once, as many writes as when
        stdout works: no retrying, no spinning. (A program that retries forever does not
        end in time.)"""
        reference = scratch(self, "writes")
        result = run(self.INPUT, env=with_write_shim(self, reference))
        self.assertEqual(result.stdout, session(*[capture(), HELP, INVALID] * 20))
        usual = read_write_log(reference)

        def full_device():
            return {"stdout": os.open("/dev/full", os.O_WRONLY)}

        def read_only():
            return {"stdout": os.open("/dev/null", os.O_RDONLY)}

        def closed():
            return {"preexec_fn": lambda: os.close(1)}

        def check(how, taken):
            log = scratch(self, "writes")
            popen = how()
            try:
                result = run(self.INPUT, env=with_write_shim(self, log), **popen)
            finally:
                if "stdout" in popen:
                    os.close(popen["stdout"])
            self.assertEqual(result.trace, traced(*self.CALLS))
            self.assertEqual(result.stderr, "")
            self.assertEqual(result.status, 0)
            self.assertEqual(read_write_log(log), [(asked, taken(asked)) for asked, _ in usual])

        failed = lambda _: -1
        self.run_each([({"stdout": "full device"}, lambda: check(full_device, failed)),
                       ({"stdout": "opened for reading only"}, lambda: check(read_only, failed)),
                       ({"stdout": "closed"}, lambda: check(closed, lambda asked: asked))])


    def test_datagram_socket_whose_receiver_is_down(self):
        """Stdout a UDP socket connected to a port where nothing listens, as a log collector
        that is down: each datagram draws an ICMP port unreachable, which leaves an error
        pending on the socket (ECONNREFUSED) and has poll(2) report POLLERR. That is no reader
        gone: whatever the first command, the output is lost and every command runs. The error
        is cleared, so that a receiver that binds the port again gets the next reply whole;
        with the errors also queued, the reply after it."""
        rows = [("help", "help", [], False), ("invalid", "foo", [], False),
                ("blank", "", [], False), ("cap", "cap", shot(2), False),
                ("help, errors queued (IP_RECVERR)", "help", [], True)]

        def check(first, calls, queued):
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as receiver:
                receiver.bind(("127.0.0.1", 0))
                address = receiver.getsockname()
            sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.addCleanup(sender.close)
            if queued:
                # Each error also queued, where only a read of the queue clears it: poll(2)
                # goes on reporting POLLERR with no error pending, so the console's wait
                # leaves stdout out from then on.
                sender.setsockopt(socket.IPPROTO_IP, IP_RECVERR, 1)
            sender.connect(address)
            console = self.live(stdout=sender.fileno())
            sender.close()
            # A line at a time, so that the console waits between them, as a person types.
            console.send(first + "\n")
            wait_until_waiting(console.process.pid)
            console.send("cap\n")
            console.wait_for_trace(lambda trace: trace == SENSOR_UP + shot(1) + calls,
                                   "every command")
            wait_until_waiting(console.process.pid)
            receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.addCleanup(receiver.close)
            receiver.bind(address)
            console.send("help\n")
            wait_until_waiting(console.process.pid)
            console.send("foo\n")
            # Left out of the waits, stdout keeps the last error pending, which the next write
            # takes: that reply is lost.
            self.assertEqual(harness.read_from(receiver.fileno(), INVALID),
                             ("" if queued else HELP + PROMPT) + INVALID + PROMPT)
            console.process.stdin.close()
            self.assertEqual(harness.ended(console.process), 0)
            self.assertEqual(console.trace(), traced(*shot(1), *calls))
            self.assertEqual(console.stderr(), "")

        self.run_each([({"msg": row[0]}, lambda row=row: check(*row[1:])) for row in rows])

    def test_datagram_peer_that_connects_elsewhere(self):
        """Stdout one end of a Unix datagram pair whose other end connects elsewhere (to
        nothing: AF_UNSPEC) with a reply unread: the kernel drops the reply and leaves
        ECONNRESET pending on stdout. On a datagram socket that is no reader gone, as it is on
        a stream socket: the peer reads on, and every command runs."""
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(theirs.close)
        console = self.live(stdout=ours.fileno())
        ours.close()
        self.assertEqual(harness.read_from(theirs.fileno(), PROMPT), harness.session())
        console.send("help\n")
        wait_until_waiting(console.pid)
        unspec = ctypes.create_string_buffer(2)  # a sockaddr of family 0, AF_UNSPEC
        self.assertEqual(ctypes.CDLL(None).connect(theirs.fileno(), unspec, 2), 0)
        console.send("cap\n")
        self.assertEqual(harness.read_from(theirs.fileno(), PROMPT), capture() + PROMPT)
        console.process.stdin.close()
        self.assertEqual(harness.ended(console.process), 0)
        self.assertEqual(console.trace(), traced(*shot(1)))
        self.assertEqual(console.stderr(), "")

    def test_stdout_that_takes_no_writes_hangs_up(self):
        """Stdout a pidfd, or the read end of a pipe: each write fails (EINVAL, EBADF), so no
        reader was ever there to lose. Their hang-up (the pidfd's process reaped, the pipe's
        writer closed), which poll(2) reports as POLLHUP, ends nothing: every command runs."""
        def pidfd():
            child = subprocess.Popen(["sleep", "60"])
            self.addCleanup(lambda: (child.kill(), child.wait()))
            return os.pidfd_open(child.pid), lambda: (child.kill(), child.wait())

        def read_end():
            read_end, write_end = os.pipe()
            return read_end, lambda: os.close(write_end)

        def check(make):
            stdout, hang_up = make()
            console = self.live(stdout=stdout)
            os.close(stdout)
            console.send("cap\n")
            console.wait_for_trace(lambda trace: trace == SENSOR_UP + shot(1), "the first cap")
            wait_until_waiting(console.process.pid)
            hang_up()
            console.send("help\ncap\n")
            console.process.stdin.close()
            self.assertEqual(harness.ended(console.process), 0)
            self.assertEqual(console.trace(), traced(*shot(1), *shot(2)))
            self.assertEqual(console.stderr(), "")

        self.run_each([({"msg": "pidfd, its process reaped"}, lambda: check(pidfd)),
                       ({"msg": "a pipe's read end, its writer closed"},
                        lambda: check(read_end))])


class WritesPerCommandTest(ProgramTest):
    def test_three_writes_per_cap_with_piped_input(self):
        """With the whole input waiting in a pipe, the output goes out before each of a cap's
        three shot calls, and the prompt after a command with the next command's first
        write. Beyond the captures: the banner and help, the first prompt (the console's
        first wait) and the last reply with its prompt (at the end of input)."""
        def check(count):
            read_end, write_end = os.pipe()
            os.write(write_end, b"cap\n" * count)
            os.close(write_end)
            log = scratch(self, "writes")
            try:
                result = run(read_end, env=with_write_shim(self, log))
            finally:
                os.close(read_end)
            self.assertEqual(result.stdout, session(*[capture()] * count))
            self.assertEqual(result.status, 0)
            writes = read_write_log(log)
            self.assertEqual(sum(taken for _, taken in writes), len(result.stdout))
            self.assertEqual(len(writes), 3 * count + 3)

        self.run_each([({"caps": count}, lambda count=count: check(count)) for count in (1, 100)])


if __name__ == "__main__":
    harness.main()
