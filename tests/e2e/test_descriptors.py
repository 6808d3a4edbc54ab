"""End to end: standard descriptors that are closed at start, and a reader of stdout that
leaves before the program starts, while it waits for input, or while it writes."""
import os
import random
import resource
import signal
import socket
import subprocess
import tempfile
import threading
import time
import tty

import harness
from harness import (BANNER, CREATE_SHOT, EXIT, HELP, PROMPT, SENSOR_DOWN, SENSOR_UP, SIGNAL_LINE,
                     ProgramTest, capture, capture_until, close_fds, fill, fill_pty,
                     held_descriptors, no_wake_pipe, read_from, read_trace, read_write_log, run,
                     scratch, session, shot, shots, skips, start, start_on_caps, thread_count,
                     traced, wait_for_fewer_threads, wait_until, wait_until_full,
                     wait_until_waiting, wake_pipe_count, with_write_shim)


def whole_shots(test, trace):
    """How many whole captures trace holds after the sensor's bring-up; fails test, with
    the trace against the sensor's bring-up and as many whole captures as fit, as a diff,
    when it holds anything else."""
    count = max(0, len(trace) - len(SENSOR_UP)) // 3
    expected = SENSOR_UP + shots(count)
    test.assertEqual(trace, expected, "the sensor's bring-up, then only whole captures")
    return count


class ClosedAtStartTest(ProgramTest):
    ROUNDS = 20

    def test_closed_stdout_lends_its_number_to_no_file(self):
        """With stdout closed, the trace file (opened per call) would take its number, and
        the signal's line, written while a cap's calls are traced, would land in it. The
        signal comes while a stream of caps runs."""
        def one_round(number):
            rng = random.Random(number)
            trace_path = scratch(self, "trace")
            process = start(trace_path, stdin=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=close_fds(1))
            feeder = threading.Thread(target=feed_caps, args=(process.stdin,))
            feeder.start()
            try:
                wait_until(lambda: len(read_trace(trace_path)) > len(SENSOR_UP), "capture",
                           came=lambda: read_trace(trace_path))
                threads = thread_count(process.pid)
                time.sleep(rng.uniform(0, 0.1))
                process.send_signal(signal.SIGUSR1)
                wait_for_fewer_threads(process.pid, threads)
                trace = read_trace(trace_path)
                self.assertIsNone(process.poll(), "the main thread polls on")
            finally:
                harness.kill(process)
                feeder.join()
                stderr = process.stderr.read()
                process.stderr.close()
            whole_shots(self, trace)
            self.assertEqual(stderr, b"")

        # One at a time: side by side, the streams of caps slow each other tenfold.
        for number in range(self.ROUNDS):
            with self.subTest(round=number):
                one_round(number)

    def test_closed_descriptors_end_the_run_as_usual(self):
        rows = [("stdout", (1,), "cap\nexit\n", traced(*shot(1))),
                ("stdin, stdout and stderr", (0, 1, 2), None, traced()),
                ("stdin and stderr", (0, 2), None, traced())]
        for name, fds, stdin, trace in rows:
            with self.subTest(name):
                result = run(stdin, preexec_fn=close_fds(*fds))
                self.assertEqual(result.trace, trace)
                self.assertEqual(result.status, 0)
                if 1 not in fds:
                    self.assertEqual(result.stdout, session())
                if 2 not in fds:
                    self.assertEqual(result.stderr, "")

    def test_closed_descriptors_are_held_on_dev_null(self):
        """Each standard descriptor closed at the start is open on /dev/null while the
        program runs (stdin for reading), so that no file opened later takes its number; the
        others are left as they were. Seen after the end of input, SensorHal::stop hanging."""
        def check(fds):
            read_end, write_end = os.pipe()
            os.close(write_end)
            console = self.live(stdin=read_end, env={"FBSHOT_STUB_FAULT": "SensorHal::stop:hang"},
                                preexec_fn=close_fds(*fds))
            os.close(read_end)
            console.wait_in_call("SensorHal::stop")
            self.assertEqual(held_descriptors(console.pid),
                             {fd: ("/dev/null" if fd in fds else "pipe",
                                   os.O_RDONLY if fd == 0 else os.O_WRONLY)
                              for fd in (0, 1, 2)})

        self.run_each([({"closed": fds}, lambda fds=fds: check(fds))
                       for fds in ((0,), (1,), (2,), (0, 1, 2))])


class ReaderLeavesTest(ProgramTest):
    ROUNDS = 20

    def test_reader_gone_before_the_start(self):
        """The program never dies of SIGPIPE; no command runs, the sensor is stopped and
        released."""
        def one_round(_):
            result = run("cap\nexit\n", stdout=subprocess.DEVNULL,
                         preexec_fn=stdout_without_reader)
            self.assertEqual(result.status, 0)
            self.assertEqual(result.trace, traced())
            self.assertEqual(result.stderr, "")

        self.run_rounds(self.ROUNDS, one_round)

    def test_socket_never_connected(self):
        """Stdout a socket that was never connected. A stream socket (Unix stream or
        seqpacket, TCP) is reported hung up by poll(2): no reader can ever come, and the test
        ends at the console's first wait, no command run. So does one that listens, which
        poll(2) does not report hung up, as its first write fails (ENOTCONN, or EPIPE for TCP).
        A datagram socket is not: its writes fail (ENOTCONN), the output is lost and every
        command runs."""
        rows = [("Unix stream", socket.AF_UNIX, socket.SOCK_STREAM, False, traced()),
                ("Unix seqpacket", socket.AF_UNIX, socket.SOCK_SEQPACKET, False, traced()),
                ("TCP", socket.AF_INET, socket.SOCK_STREAM, False, traced()),
                ("Unix stream, listening", socket.AF_UNIX, socket.SOCK_STREAM, True, traced()),
                ("Unix seqpacket, listening", socket.AF_UNIX, socket.SOCK_SEQPACKET, True,
                 traced()),
                ("TCP, listening", socket.AF_INET, socket.SOCK_STREAM, True, traced()),
                ("Unix datagram", socket.AF_UNIX, socket.SOCK_DGRAM, False, traced(*shot(1)))]

        def check(family, kind, listening, trace):
            with socket.socket(family, kind) as unconnected:
                if listening:
                    # An empty name has the kernel pick an abstract one no other socket has.
                    unconnected.bind("" if family == socket.AF_UNIX else ("127.0.0.1", 0))
                    unconnected.listen(1)
                result = run("cap\nexit\n", stdout=unconnected.fileno())
            self.assertEqual((result.status, result.trace, result.stderr), (0, trace, ""))

        self.run_each([({"msg": row[0]}, lambda row=row: check(*row[1:])) for row in rows])

    def test_reader_leaves_while_starting(self):
        """As `... | test_fbshot | head -c 0`: the reader leaves at some moment of the
        start. Status 0 every time, the sensor stopped and released, and a command runs
        whole or not at all."""
        def one_round(number):
            trace_path = scratch(self, "trace")
            process = start(trace_path, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
            time.sleep(random.Random(number).uniform(0, 0.02))
            process.stdout.close()
            try:
                process.stdin.write(b"cap\nexit\n")
                process.stdin.close()
            except BrokenPipeError:
                pass
            status = harness.ended(process)
            stderr = process.stderr.read()
            process.stderr.close()
            trace = read_trace(trace_path)
            self.assertEqual(status, 0)
            self.assertIn(trace, (traced(), traced(*shot(1))))
            self.assertEqual(stderr, b"")

        self.run_rounds(self.ROUNDS, one_round)

    def test_reader_leaves_while_the_console_waits(self):
        """The console sits at its prompt, stdin open and silent, when stdout's reader
        leaves. A pipe's reader that closes, the peer of a Unix socket that closes it, or the
        other end of a pty (slave or master) that closes, is seen at once: the run ends. A
        Unix socket peer that only stops reading (shutdown SHUT_RD), or a TCP peer that
        closes, is seen only by the next write, as poll(2) reports nothing for it: the next
        command runs whole and its output finds the reader gone. Either way the sensor is
        stopped and released and the status is 0. A TCP peer that only stops reading is never
        seen, as nothing of it reaches this end: the run goes on until exit. Without the
        wake-up pipe the wait watches stdout all the same."""
        rows = [("pipe, its reader closes", pipe_stdout, AT_ONCE),
                ("pipe, its reader closes, no wake-up pipe", pipe_stdout, AT_ONCE, no_wake_pipe),
                ("Unix socket, its peer closes", unix_socket_stdout(None), AT_ONCE),
                ("Unix socket, its peer stops reading", unix_socket_stdout(socket.SHUT_RD),
                 AT_THE_NEXT_WRITE),
                ("TCP, its peer closes", tcp_stdout(None), AT_THE_NEXT_WRITE),
                ("TCP, its peer stops reading", tcp_stdout(socket.SHUT_RD), NEVER),
                ("pty slave, its master closes", pty_stdout(True), AT_ONCE),
                ("pty master, its slave closes", pty_stdout(False), AT_ONCE)]

        def check(stdout, seen, preexec=None):
            if preexec is not None:
                skips.ended_run_without_wake_pipe_where_refused(self)
            child_end, reader, leave = stdout(self)
            console = self.live(stdout=child_end, preexec_fn=preexec)
            os.close(child_end)
            self.assertEqual(read_from(reader, PROMPT), BANNER + HELP + PROMPT)
            leave()
            if seen == AT_ONCE:
                self.assertEqual(harness.ended(console.process), 0)
                self.assertEqual(console.trace(), traced())
            else:
                time.sleep(1.0)
                self.assertIsNone(console.process.poll(), "seen while waiting")
                console.send("cap\n")
                if seen == NEVER:
                    console.wait_for_trace(lambda trace: trace == SENSOR_UP + shot(1), "the cap")
                    time.sleep(1.0)
                    self.assertIsNone(console.process.poll(), "seen at the write")
                    console.send("exit\n")
                self.assertEqual(harness.ended(console.process), 0)
                self.assertEqual(console.trace(), traced(*shot(1)))
            self.assertEqual(console.stderr(), "")

        self.run_each([({"msg": row[0]}, lambda row=row: check(*row[1:])) for row in rows])

    def test_peer_stops_reading_a_full_non_blocking_socket(self):
        """Stdout a Unix socket set non-blocking, full, the program waiting for room to
        write, when its peer stops reading (shutdown SHUT_RD): poll(2) reports nothing for
        that, yet the program notices it within its next try of the write and the test ends
        as at the end of input, status 0, the sensor stopped and released. Full while the
        console writes the replies of a stream of caps (the command under way finishes), and
        full before the program starts, its first line waiting for room (no command runs)."""
        def caps_stream(child_end):
            stdin = tempfile.TemporaryFile()
            self.addCleanup(stdin.close)
            stdin.write(b"cap\n" * 2000)
            stdin.seek(0)
            return stdin

        def full_at_the_start(child_end):
            fill(child_end)
            read_end, write_end = os.pipe()
            os.write(write_end, b"cap\nexit\n")
            os.close(write_end)
            self.addCleanup(os.close, read_end)
            return read_end

        def check(make_stdin, whole):
            child_end, peer = socket.socketpair()
            self.addCleanup(peer.close)
            child_end.setblocking(False)
            stdin = make_stdin(child_end.fileno())
            console = self.live(stdin=stdin, stdout=child_end.fileno())
            child_end.close()
            if whole:
                console.wait_for_trace(lambda trace: len(trace) > len(SENSOR_UP), "a capture")
            wait_until_waiting(console.pid)
            peer.shutdown(socket.SHUT_RD)
            self.assertEqual(harness.ended(console.process), 0)
            trace = console.trace()
            self.assertEqual(trace[-2:], SENSOR_DOWN)
            if whole:
                whole_shots(self, trace[:-2])
            else:
                self.assertEqual(trace, traced())
            self.assertEqual(console.stderr(), "")

        self.run_each([({"msg": "full while the console writes"},
                        lambda: check(caps_stream, True)),
                       ({"msg": "full at the start"}, lambda: check(full_at_the_start, False))])

    def test_peer_stops_reading_while_the_signal_line_waits_for_room(self):
        """The console waits at its prompt, stdout a Unix socket set non-blocking that the
        test then fills, and SIGUSR1 comes: its handler finds stdout free and waits for room
        to write its line. The peer stops reading (shutdown SHUT_RD): the handler notices
        within its next try of the write and returns, and the console ends; the main thread
        polls on, the sensor up, as after any SIGUSR1."""
        child_end, peer = socket.socketpair()
        self.addCleanup(peer.close)
        child_end.setblocking(False)
        log = scratch(self, "writes")
        console = self.live(stdout=child_end.fileno(), env=with_write_shim(self, log))
        filler = child_end.dup()
        self.addCleanup(filler.close)
        child_end.close()
        self.assertEqual(read_from(peer.fileno(), PROMPT), BANNER + HELP + PROMPT)
        fill(filler.fileno())
        threads = thread_count(console.pid)
        refused = (len(SIGNAL_LINE), -1)
        send_at = [time.monotonic()]

        def tried():
            if time.monotonic() >= send_at[0]:
                # Again each second, as a sanitizer's runtime may drop one.
                console.signal(signal.SIGUSR1)
                send_at[0] += 1.0
            return refused in read_write_log(log)
        wait_until(tried, "refused write of the signal's line", came=lambda: read_write_log(log))
        peer.shutdown(socket.SHUT_RD)
        wait_for_fewer_threads(console.pid, threads)
        self.assertIsNone(console.process.poll(), "the main thread polls on")
        self.assertEqual(console.trace(), SENSOR_UP)

    def test_reader_leaves_while_a_command_writes(self):
        """Three caps wait in stdin; the first cap's write before sendCommand is paused (the
        write shim) until its stdout's reader has gone, or is full and waits for room while
        the reader goes. Each way the write fails for good, or the wait for room sees the
        reader gone: that cap finishes, no other runs, and the run ends as at the end of
        input. A pty slave whose master closes fails with EIO; a Unix socket whose peer
        closes with output unread, with ECONNRESET; a full non-blocking pty master whose
        slave closes has poll(2) report POLLHUP."""
        rows = [("pty slave, its master closes", pty_slave_stdout(False), shot(1)),
                ("pty slave, full, its master closes", pty_slave_stdout(True), shot(1)),
                ("non-blocking pty master, full, its slave closes", pty_master_stdout, shot(1)),
                ("Unix socket, full, its peer closes with output unread",
                 unix_socket_unread_stdout, shot(1))]

        paused = len(CREATE_SHOT)

        def check(stdout, calls):
            child_end, leave, full, refused = stdout(self)
            # The program's end, held by the test too, shows when the other end has gone.
            held = os.dup(child_end)
            self.addCleanup(os.close, held)
            read_end, write_end = os.pipe()
            os.write(write_end, b"cap\n" * 3)
            os.close(write_end)
            self.addCleanup(os.close, read_end)
            go = scratch(self, "go")
            log = scratch(self, "writes")
            env = with_write_shim(self, log, {
                "FBSHOT_PAUSE_AT": CREATE_SHOT.rstrip("\n"), "FBSHOT_PAUSE_SIGNAL": "none",
                "FBSHOT_PAUSE_GO": go})
            console = self.live(stdin=read_end, stdout=child_end, env=env)
            os.close(child_end)
            console.wait_for_call(shot(1)[1])
            if full is None:
                leave()
                harness.other_end_gone(held)
                open(go, "w").close()
            else:
                full()
                open(go, "w").close()
                # Refused (EAGAIN), the write waits for room in poll(2), which the reader's
                # leaving must wake; else it waits in write(2).
                if refused:
                    wait_until(lambda: (paused, -1) in read_write_log(log),
                               "refusal of the paused write", came=lambda: read_write_log(log))
                wait_until_waiting(console.pid)
                leave()
            self.assertEqual(harness.ended(console.process), 0)
            self.assertEqual(console.trace(), traced(*calls))
            self.assertEqual(console.stderr(), "")

        self.run_each([({"msg": row[0]}, lambda row=row: check(*row[1:])) for row in rows])

    def test_socket_peer_that_stops_writing_reads_on(self):
        """Stdin and stdout are one socket, whose peer sends a command and then shuts its
        writing only: the end of input, and every byte of the answer still arrives."""
        child_end, peer = socket.socketpair()
        self.addCleanup(peer.close)
        console = self.live(stdin=child_end.fileno(), stdout=child_end.fileno())
        child_end.close()
        peer.sendall(b"cap\n")
        peer.shutdown(socket.SHUT_WR)
        self.assertEqual(read_from(peer.fileno()), session(capture()))
        self.assertEqual(harness.ended(console.process), 0)
        self.assertEqual(console.trace(), traced(*shot(1)))
        self.assertEqual(console.stderr(), "")

    def test_reader_leaves_while_the_console_writes(self):
        """Stdout is full and nobody reads it; then its reader leaves. The command under
        way finishes, and the test ends as at the end of input: the captures are exactly
        those whose output the program wrote or tried to write, by the write shim's log,
        the last write being the one that failed. The last round is
        `test_fbshot < caps | head -c 1` with a slow head: stdout a pipe of one page, whose
        reader takes a byte when it is full and leaves with most of the caps still in the
        console's buffer: what the program wrote fits in the page."""
        one_page = 4
        session_of_caps = session(*[capture()] * 2000)
        echo = capture().split("\n")[0]

        def one_round(number):
            log = scratch(self, "writes")
            env = with_write_shim(self, log)
            trace_path = scratch(self, "trace")
            with tempfile.TemporaryFile() as stdin:
                process, read_end = start_on_caps(stdin, trace_path, pipe_size=(
                    4096 if number == one_page else None), env=env)
                try:
                    wait_until_full(read_end)
                    if number == one_page:
                        self.assertEqual(os.read(read_end, 1), BANNER[:1].encode())
                finally:
                    os.close(read_end)
                status = harness.ended(process)
                stderr = process.stderr.read()
                process.stderr.close()
                trace = read_trace(trace_path)
            writes = read_write_log(log)
            self.assertEqual(writes[-1][1], -1, "the last write is the one that failed")
            self.assertNotIn(-1, [taken for _, taken in writes[:-1]])
            written = sum(taken for _, taken in writes[:-1])
            tried = session_of_caps[:written + writes[-1][0]]
            self.assertEqual(trace, traced(*shots(tried.count(echo))))
            if number == one_page:
                self.assertLessEqual(written, 4096)
            self.assertEqual(stderr, b"")
            self.assertEqual(status, 0)

        self.run_rounds(one_page + 1, one_round)


class FewDescriptorsTest(ProgramTest):
    def test_runs_as_usual(self):
        """With room for no wake-up pipe (4 descriptors: stdin, stdout, stderr and the trace
        file), or for the pipe's two ends but not for moving both clear of the standard
        descriptors (5): the console holds no end of a pipe it could not use, and the whole
        session and the whole trace come as usual, to the end of input, or to exit, after
        which the console thread waits without the pipe while the main thread ends the run."""
        rows = [("end of input", "cap\nhelp\n", [capture(), HELP]),
                ("exit", "cap\nexit\n", [capture(), EXIT])]

        def check(limit, stdin, replies):
            skips.ended_run_without_wake_pipe_where_refused(self)
            console = self.live(preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE,
                                                                      (limit, limit)))
            self.assertEqual(console.read_until(PROMPT), session())
            self.assertEqual(wake_pipe_count(console.pid), 0)
            console.send(stdin)
            console.process.stdin.close()
            status, rest = console.wait()
            self.assertEqual(rest, session(*replies)[len(session()):])
            self.assertEqual(console.trace(), traced(*shot(1)))
            self.assertEqual(console.stderr(), "")
            self.assertEqual(status, 0)

        self.run_each([({"descriptors": limit, "msg": row[0]},
                        lambda limit=limit, row=row: check(limit, *row[1:]))
                       for limit in (4, 5) for row in rows])

    def test_closed_stderr_lends_its_number_to_the_wake_up_pipe(self):
        """Stderr closed and /dev/null unopenable, so that stderr stays closed and the
        wake-up pipe's read end takes its number: with 4 descriptors neither end can be moved
        clear of the standard ones, with 5 the read end can but the write end cannot. Either
        way the console holds no end of the pipe, stderr's number included, and the whole
        session and trace come as usual."""
        def check(limit):
            skips.ended_run_without_wake_pipe_where_refused(self)
            env = with_write_shim(self, scratch(self, "writes"), {"FBSHOT_DEV_NULL_FAIL": "EACCES"})
            console = self.live(env=env, stderr=subprocess.DEVNULL, preexec_fn=lambda: (
                os.close(2), resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))))
            self.assertEqual(console.read_until(PROMPT), session())
            pid = console.pid
            self.assertEqual((wake_pipe_count(pid), os.path.exists("/proc/%d/fd/2" % pid)),
                             (0, False), "pipes held, and whether stderr's number is open")
            console.send("cap\nhelp\n")
            console.process.stdin.close()
            status, rest = console.wait()
            self.assertEqual(rest, session(capture(), HELP)[len(session()):])
            self.assertEqual(console.trace(), traced(*shot(1)))
            self.assertEqual(status, 0)

        self.run_each([({"descriptors": limit}, lambda limit=limit: check(limit))
                       for limit in (4, 5)])

    def test_limit_lowered_below_the_wait_while_it_runs(self):
        """The descriptor limit lowered from outside (prlimit) below the three descriptors
        that the console's wait watches: poll(2) then fails at once (EINVAL), and the console
        reads stdin without it, answering each line all the same; with the limit back, input
        ends the run as usual. A limit below 64 from the start keeps the coverage build's
        counters from being written while the program runs."""
        skips.without_wake_pipe_under_ubsan(self)
        start = 32
        console = self.live(preexec_fn=lambda: resource.setrlimit(
            resource.RLIMIT_NOFILE, (start, resource.getrlimit(resource.RLIMIT_NOFILE)[1])))
        self.assertEqual(console.read_until(PROMPT), session())
        wait_until_waiting(console.pid)
        hard = resource.prlimit(console.pid, resource.RLIMIT_NOFILE)[1]
        resource.prlimit(console.pid, resource.RLIMIT_NOFILE, (2, hard))
        # The wait under way began before the limit fell; the next one fails.
        console.send("foo\n")
        self.assertEqual(console.read_until(PROMPT), harness.INVALID + PROMPT)
        console.send("help\n")
        self.assertEqual(console.read_until(PROMPT), HELP + PROMPT)
        resource.prlimit(console.pid, resource.RLIMIT_NOFILE, (start, hard))
        console.send("cap\n")
        console.process.stdin.close()
        status, rest = console.wait()
        self.assertEqual(rest, capture() + PROMPT)
        self.assertEqual(console.trace(), traced(*shot(1)))
        self.assertEqual(console.stderr(), "")
        self.assertEqual(status, 0)

    def test_limit_of_none_while_it_waits(self):
        """The descriptor limit lowered from outside to none (prlimit --nofile=0:) while the
        program waits, so that poll(2) fails at once (EINVAL): it waits all the same, using no
        CPU, and still sees what it waits for at once. In the wait for input, with stdin
        blocking or not, with the wake-up pipe or without: a line (answered), exit (also
        into a sensor's stop that hangs, the console waiting for good), SIGUSR1 (its line, the
        console ends), a pipe's reader of stdout that leaves (the run ends); a stdout with data
        to read, which the wait cannot tell from one hung up, costs no CPU either. In a write's
        wait for room in a full non-blocking stdout pipe: the reader that drains it (the
        output comes whole) or leaves (the run ends). CPU is measured over 1 s of waiting
        (2 s in the slower builds) against a bound of a tenth of that: a wait that spins takes all of it."""
        start = 32
        # The stand-ins open the trace for each line, which a limit of none refuses: the
        # sensor's stop and release at an end under it are not traced.
        untraced_end = SENSOR_UP


        # 1 s natively; 2 s in the slower builds, where a run's counters (coverage) or
        # checker need the longer wait to count the whole of it.
        window = 1.0 if harness.SLOWDOWN == 1 else 2.0

        def limit(console, value):
            hard = resource.prlimit(console.pid, resource.RLIMIT_NOFILE)[1]
            if value:
                # Raised above what the process holds: a run that holds many (the coverage
                # counters written at its end) still finds room.
                value += len(os.listdir("/proc/%d/fd" % console.pid))
            resource.prlimit(console.pid, resource.RLIMIT_NOFILE, (value, hard))

        def idle(console):
            wait_until_waiting(console.pid)
            before = console.cpu_seconds()
            time.sleep(window)
            self.assertLess(console.cpu_seconds() - before, window / 10,
                            "CPU seconds in %g s of waiting" % window)

        def for_input(blocking, then, descriptors=start, env=None, held=None):
            if descriptors < start:
                skips.ended_run_without_wake_pipe_where_refused(self)
            if held is not None:
                # Descriptors held up to held before main: the wake-up pipe gets a number that
                # select(2) cannot hold, and its wait leaves it out, bounded as without one.
                env = with_write_shim(self, scratch(self, "writes"),
                                      dict(env or {}, FBSHOT_HOLD_DESCRIPTORS=str(held)))
                descriptors = held + start
            read_end, write_end = os.pipe()
            self.addCleanup(os.close, write_end)
            os.set_blocking(read_end, blocking)
            console = self.live(stdin=read_end, env=env, preexec_fn=lambda: resource.setrlimit(
                resource.RLIMIT_NOFILE,
                (descriptors, resource.getrlimit(resource.RLIMIT_NOFILE)[1])))
            os.close(read_end)
            self.assertEqual(console.read_until(harness.PROMPT), harness.session())
            wait_until_waiting(console.pid)
            limit(console, 0)
            # The wait under way began before the limit fell; a line starts the next one.
            os.write(write_end, b"foo\n")
            self.assertEqual(console.read_until(harness.PROMPT), harness.INVALID + harness.PROMPT)
            idle(console)
            trace = then(console, write_end)
            self.assertEqual(console.trace(), trace)
            self.assertEqual(console.stderr(), "")

        def answers(console, write_end):
            os.write(write_end, b"help\n")
            self.assertEqual(console.read_until(harness.PROMPT), harness.HELP + harness.PROMPT)
            limit(console, start)
            os.write(write_end, b"exit\n")
            status, rest = console.wait()
            self.assertEqual((status, rest),
                             (0, harness.session(harness.EXIT)[len(harness.session()):]))
            return traced()

        def exits(console, write_end):
            skips.ended_run_under_a_limit_of_none(self)
            os.write(write_end, b"exit\n")
            status, rest = console.wait()
            self.assertEqual((status, rest),
                             (0, harness.session(harness.EXIT)[len(harness.session()):]))
            return untraced_end

        def exits_into_a_stop_that_hangs(console, write_end):
            # The console waits for the end of the run, which the main thread never reaches.
            os.write(write_end, b"exit\n")
            self.assertEqual(console.read_until(harness.EXIT), harness.EXIT)
            idle(console)
            limit(console, start)
            harness.kill(console.process)
            return SENSOR_UP

        def signalled(console, _):
            threads = thread_count(console.pid)
            self.assertEqual(console.sigusr1(), harness.SIGNAL_LINE)
            wait_for_fewer_threads(console.pid, threads)
            self.assertIsNone(console.process.poll(), "the main thread polls on")
            limit(console, start)
            harness.kill(console.process)
            return SENSOR_UP

        def reader_leaves(console, _):
            skips.ended_run_under_a_limit_of_none(self)
            console.process.stdout.close()
            self.assertEqual(harness.ended(console.process), 0)
            return untraced_end

        def for_readable_stdout():
            # select(2) shows a stdout with data to read ready, as it shows one hung up: the
            # wait looks at it once, then leaves it out, and waits on.
            child_end, peer = socket.socketpair()
            self.addCleanup(peer.close)
            console = self.live(stdout=child_end.fileno())
            child_end.close()
            self.assertEqual(harness.read_from(peer.fileno(), harness.PROMPT), harness.session())
            wait_until_waiting(console.pid)
            peer.sendall(b"unread\n")
            limit(console, 0)
            console.send("foo\n")
            self.assertEqual(harness.read_from(peer.fileno(), harness.PROMPT),
                             harness.INVALID + harness.PROMPT)
            idle(console)
            console.send("help\n")
            self.assertEqual(harness.read_from(peer.fileno(), harness.PROMPT),
                             harness.HELP + harness.PROMPT)
            limit(console, start)
            console.process.stdin.close()
            self.assertEqual(harness.ended(console.process), 0)
            self.assertEqual(console.trace(), traced())
            self.assertEqual(console.stderr(), "")

        def for_file_stdout():
            # A file open for writing only is always ready to read for select(2) too.
            output = tempfile.TemporaryFile()
            self.addCleanup(output.close)
            stdout = os.open("/proc/self/fd/%d" % output.fileno(), os.O_WRONLY | os.O_APPEND)
            console = self.live(stdout=stdout)
            os.close(stdout)
            console.wait_for_trace(lambda trace: trace == SENSOR_UP, "the sensor's bring-up")
            wait_until_waiting(console.pid)
            limit(console, 0)
            console.send("foo\n")
            idle(console)
            console.send("help\n")
            idle(console)
            limit(console, start)
            console.process.stdin.close()
            self.assertEqual(harness.ended(console.process), 0)
            output.seek(0)
            self.assertEqual(output.read().decode("latin-1"),
                             harness.session(harness.INVALID, harness.HELP))
            self.assertEqual(console.trace(), traced())
            self.assertEqual(console.stderr(), "")

        def for_room(then):
            read_end, write_end = os.pipe()
            os.set_blocking(write_end, False)
            reader = open(read_end, "rb", buffering=0)
            self.addCleanup(reader.close)
            filler = os.dup(write_end)
            console = self.live(stdout=write_end)
            os.close(write_end)
            self.assertEqual(harness.read_from(read_end, harness.PROMPT), harness.session())
            wait_until_waiting(console.pid)
            filled = fill(filler)
            os.close(filler)
            limit(console, 0)
            console.send("help\n")
            idle(console)
            trace = then(console, reader, filled)
            self.assertEqual(console.trace(), trace)
            self.assertEqual(console.stderr(), "")

        def drained(console, reader, filled):
            self.assertEqual(harness.read_from(reader.fileno(), harness.PROMPT),
                             "." * filled + harness.HELP + harness.PROMPT)
            limit(console, start)
            console.send("cap\n")
            console.process.stdin.close()
            self.assertEqual(harness.ended(console.process), 0)
            self.assertEqual(harness.read_from(reader.fileno()), capture() + harness.PROMPT)
            return traced(*shot(1))

        def room_reader_leaves(console, reader, _):
            skips.ended_run_under_a_limit_of_none(self)
            reader.close()
            self.assertEqual(harness.ended(console.process), 0)
            return untraced_end

        rows = [("input, blocking stdin, a line", lambda: for_input(True, answers)),
                ("input, non-blocking stdin, a line", lambda: for_input(False, answers)),
                ("input, non-blocking stdin, no wake-up pipe, a line",
                 lambda: for_input(False, answers, 4)),
                ("input, blocking stdin, exit", lambda: for_input(True, exits)),
                ("input, blocking stdin, exit, the sensor's stop hangs",
                 lambda: for_input(True, exits_into_a_stop_that_hangs,
                                   env={"FBSHOT_STUB_FAULT": "SensorHal::stop:hang"})),
                ("input, blocking stdin, SIGUSR1", lambda: for_input(True, signalled)),
                ("input, non-blocking stdin, SIGUSR1", lambda: for_input(False, signalled)),
                ("input, blocking stdin, stdout's reader leaves",
                 lambda: for_input(True, reader_leaves)),
                ("input, non-blocking stdin, stdout's reader leaves",
                 lambda: for_input(False, reader_leaves)),
                ("input, blocking stdin, the wake-up pipe past select's reach, SIGUSR1",
                 lambda: for_input(True, signalled, held=1030)),
                ("input, blocking stdin, the wake-up pipe past select's reach, stdout's reader "
                 "leaves", lambda: for_input(True, reader_leaves, held=1030)),
                ("input, stdout a socket with data to read", for_readable_stdout),
                ("input, stdout a file", for_file_stdout),
                ("room, the reader drains", lambda: for_room(drained)),
                ("room, the reader leaves", lambda: for_room(room_reader_leaves))]
        skips.without_wake_pipe_under_ubsan(self)
        self.run_each([({"msg": row[0]}, row[1]) for row in rows])


class DevNullUnopenableTest(ProgramTest):
    """/dev/null missing (ENOENT) or not open to the program (EACCES), made so by the write
    shim: a closed standard descriptor then stays closed."""

    def test_closed_stdin_is_the_end_of_input(self):
        """The console sees a stdin left closed as the end of its input at once: the whole
        session, the sensor brought up, stopped and released, status 0."""
        def check(error):
            env = with_write_shim(self, scratch(self, "writes"), {"FBSHOT_DEV_NULL_FAIL": error})
            result = run(None, env=env, preexec_fn=close_fds(0))
            self.assertEqual(result.stdout, session())
            self.assertEqual(result.trace, traced())
            self.assertEqual(result.stderr, "")
            self.assertEqual(result.status, 0)

        self.run_each([({"error": error}, lambda error=error: check(error))
                       for error in ("ENOENT", "EACCES")])

    def test_descriptors_held_when_an_open_fails(self):
        """What the program holds on its standard descriptors, seen after the end of input,
        SensorHal::stop hanging: a closed one whose /dev/null could not be opened stays
        closed; when only the first open fails, stdin stays closed and /dev/null, opened on
        stdin's free number for a closed stderr, is moved to stderr's own."""
        rows = [("stdin closed, every open fails", (0,), "ENOENT",
                 {0: "closed", 1: ("pipe", os.O_WRONLY), 2: ("pipe", os.O_WRONLY)}),
                ("stdin and stderr closed, the first open fails", (0, 2), "EACCES:1",
                 {0: "closed", 1: ("pipe", os.O_WRONLY), 2: ("/dev/null", os.O_WRONLY)})]

        def check(fds, failing, expected):
            env = with_write_shim(self, scratch(self, "writes"), {"FBSHOT_DEV_NULL_FAIL": failing,
                                                         "FBSHOT_STUB_FAULT": "SensorHal::stop:hang"})
            console = self.live(env=env, preexec_fn=close_fds(*fds))
            console.wait_in_call("SensorHal::stop")
            self.assertEqual(held_descriptors(console.pid), expected)

        self.run_each([({"msg": row[0]}, lambda row=row: check(*row[1:])) for row in rows])


def stdout_without_reader():
    """A preexec_fn that makes stdout a pipe whose read end it closes at once. Made in the
    child, the read end is never in the test's process: a round that forks on another
    thread meanwhile would hold a copy of it until that child's exec, and the program would
    find a reader there for a while."""
    read_end, write_end = os.pipe()
    os.dup2(write_end, 1)
    os.close(write_end)
    os.close(read_end)


def pipe_stdout(test):
    """A pipe for stdout: the child's end, the reader's, and how the reader leaves."""
    read_end, write_end = os.pipe()
    reader = open(read_end, "rb", buffering=0)
    test.addCleanup(reader.close)
    return write_end, read_end, reader.close


def unix_socket_stdout(how):
    """A maker of a Unix socket pair for stdout whose peer leaves by shutdown(how), or by
    closing it when how is None."""
    def make(test):
        child_end, peer = socket.socketpair()
        test.addCleanup(peer.close)
        leave = peer.close if how is None else lambda: peer.shutdown(how)
        return child_end.detach(), peer.fileno(), leave
    return make


def tcp_stdout(how):
    """A maker of a TCP connection over the loopback for stdout whose peer leaves by
    shutdown(how), or by closing it once it has read everything (so the close sends FIN, not
    a reset) when how is None."""
    def make(test):
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            peer = socket.create_connection(listener.getsockname())
            test.addCleanup(peer.close)
            child_end, _ = listener.accept()
        leave = peer.close if how is None else lambda: peer.shutdown(how)
        return child_end.detach(), peer.fileno(), leave
    return make


def pty():
    """A pty in raw mode (no echo, no line feeds made into two bytes): its master and slave."""
    master, slave = os.openpty()
    tty.setraw(slave)
    return master, slave


def closer(fd):
    """A function that closes fd once, however often it is called (and at the test's end)."""
    closed = []

    def close():
        if not closed:
            closed.append(fd)
            os.close(fd)
    return close


def pty_stdout(slave_side):
    """A maker of one end of a pty for stdout, the slave (not the program's controlling
    terminal) or the master, whose other end reads and closes."""
    def make(test):
        master, slave = pty()
        child_end, reader = (slave, master) if slave_side else (master, slave)
        close_reader = closer(reader)
        test.addCleanup(close_reader)
        return child_end, reader, close_reader
    return make


def pty_slave_stdout(full):
    """A maker of a pty slave for stdout, blocking, and not the program's controlling
    terminal, whose master closes; the master reads what came first and, when full, stops
    reading until another opening of the slave has filled it."""
    def make(test):
        master, slave = pty()
        close_master = closer(master)
        test.addCleanup(close_master)
        name = os.ttyname(slave)

        def fill_it():
            filler = os.open(name, os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY)
            try:
                fill_pty(filler)
            finally:
                os.close(filler)

        def leave():
            if not full:
                first = capture_until(CREATE_SHOT)
                test.assertEqual(read_from(master, first), BANNER + HELP + PROMPT + first)
            close_master()
        return slave, leave, fill_it if full else None, False
    return make


def pty_master_stdout(test):
    """A pty master for stdout, non-blocking, full (the test fills it through its own
    descriptor of it, the slave reading nothing), whose slave closes."""
    master, slave = pty()
    close_slave = closer(slave)
    test.addCleanup(close_slave)
    os.set_blocking(master, False)
    filler = os.dup(master)
    test.addCleanup(os.close, filler)
    return master, close_slave, lambda: fill_pty(filler), True


def unix_socket_unread_stdout(test):
    """A blocking Unix socket for stdout, full (the test fills it through its own descriptor
    of it), whose peer, having read nothing, closes."""
    child_end, peer = socket.socketpair()
    close_peer = closer(peer.detach())
    test.addCleanup(close_peer)
    filler = child_end.dup()
    test.addCleanup(filler.close)

    def fill_it():
        for chunk in (4096, 1):
            try:
                while True:
                    filler.send(b"." * chunk, socket.MSG_DONTWAIT)
            except BlockingIOError:
                pass
    return child_end.detach(), close_peer, fill_it, False


# When the program sees that stdout's reader has gone.
AT_ONCE, AT_THE_NEXT_WRITE, NEVER = "at once", "at the next write", "never"


def feed_caps(stdin):
    """Writes cap lines to stdin until the program stops reading or ends."""
    try:
        while True:
            stdin.write(b"cap\n" * 1000)
            stdin.flush()
    except (BrokenPipeError, ValueError):
        pass
    finally:
        try:
            stdin.close()
        except BrokenPipeError:
            pass


if __name__ == "__main__":
    harness.main()
