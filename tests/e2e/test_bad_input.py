"""End to end: input that a person or a script should not send, a stdin that cannot be read or
that another reader shares, and a terminal as stdin."""
import os
import pty
import select
import socket

import harness
from harness import (BANNER, HELP, INVALID, PROMPT, ProgramTest, Reader, run, scratch, session,
                     traced, wait_until, with_write_shim)


def single_byte_lines():
    """Every byte value from 1 to 255 alone on a line, but q, which would end the run."""
    values = [b for b in range(1, 256) if b != ord("q")]
    stdin = "".join(chr(b) + ("" if b == 10 else "\n") for b in values)
    replies = ["" if chr(b) in " \t\r\n" else HELP if chr(b) == "h" else INVALID for b in values]
    return stdin, replies


BYTES_IN, BYTES_OUT = single_byte_lines()
EVERY_BYTE = "".join(chr(b) for b in range(1, 256) if b != 10)

# (name, whole stdin, replies after each prompt, console's own platform calls)
ROWS = [
    ("NUL inside the word", "he\0lp\n", [INVALID], []),
    ("NUL after the word", "help\0 exit\n", [HELP], []),
    ("NUL first", "\0help\n", [""], []),
    ("every byte value alone on a line", BYTES_IN, BYTES_OUT, []),
    ("every byte value on one line", EVERY_BYTE + "\n", [INVALID], []),
    ("254 characters", "h" + " " * 253 + "\n", [HELP], []),
    ("255 characters", "h" + " " * 254 + "\n", [HELP], []),
    ("256 characters", "h" + " " * 255 + "\nh\n", [INVALID, HELP], []),
    ("257 characters", "h" + " " * 256 + "\nh\n", [INVALID, HELP], []),
    ("300 characters", "h" + " " * 299 + "\nh\n", [INVALID, HELP], []),
    ("exit after character 255 is not run", "x" * 255 + " exit" + " " * 40 + "\nh\n",
     [INVALID, HELP], []),
    ("exit as character 256 on is not run", "h" + " " * 254 + "exit\nh\n", [INVALID, HELP], []),
    ("24 tokens", "h" + " t" * 23 + "\n", [HELP], []),
    ("25 tokens", "h" + " t" * 24 + "\n", [HELP], []),
    ("26 tokens", "h" + " t" * 25 + "\n", [HELP], []),
    ("exit as token 26 is ignored", "h" + " t" * 24 + " exit\nh\n", [HELP, HELP], []),
    ("200 tokens are too long a line", "h" + " t" * 199 + "\n", [INVALID], []),
]


class BadInputTest(ProgramTest):
    def test_rows(self):
        self.check_rows(ROWS)

    def test_stdin_that_cannot_be_read(self):
        """A read error counts as end of input: a descriptor open only as a path (O_PATH),
        which fails every read with EBADF as a closed one would (a stdin closed at the start
        is held on /dev/null instead), or a directory. A pipe's write end is never reported
        readable while its reader lives, nor is a terminal opened for neither reading nor
        writing (access mode 3) while nobody types, nor a listening socket while nobody
        connects: the wait must not ask poll(2) alone. A UDP socket whose error queue holds
        an entry is reported in error at once, and stays so, while a read finds nothing (it
        would block, or fail with EAGAIN again and again)."""
        directory = os.open(os.path.dirname(os.path.abspath(__file__)), os.O_RDONLY)
        self.addCleanup(os.close, directory)
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        self.addCleanup(os.close, write_end)
        write_only_file = os.open(scratch(self, "written"), os.O_WRONLY | os.O_CREAT, 0o600)
        self.addCleanup(os.close, write_only_file)
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        no_access_terminal = os.open(os.ttyname(slave), os.O_ACCMODE | os.O_NOCTTY)
        self.addCleanup(os.close, no_access_terminal)
        listener = socket.socket()
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        path_only = os.open(os.path.dirname(os.path.abspath(__file__)), os.O_PATH)
        self.addCleanup(os.close, path_only)
        cases = [("open only as a path, EBADF as when closed", path_only, {}),
                 ("a directory", directory, {}),
                 ("a pipe's write end, its reader there", write_end, {}),
                 ("a file opened for writing only", write_only_file, {}),
                 ("a terminal opened with access mode 3", no_access_terminal, {}),
                 ("a listening socket", listener.fileno(), {}),
                 ("a UDP socket in error", udp_socket_in_error(self, True).fileno(), {}),
                 ("a non-blocking UDP socket in error", udp_socket_in_error(self, False).fileno(),
                  {})]
        for name, stdin, how in cases:
            with self.subTest(name):
                if "access mode 3" in name and harness.under_emulator():
                    self.skipTest("qemu-user reports access mode 3 to the program (F_GETFL) "
                                  "as O_RDONLY, unlike the kernel")
                result = run(stdin, **how)
                self.assertEqual(result.stdout, session())
                self.assertEqual(result.stderr, "")
                self.assertEqual(result.trace, traced())
                self.assertEqual(result.status, 0)

    def test_read_that_fails_once(self):
        """The console's first read of stdin fails, reading nothing (the write shim): with
        EAGAIN on a non-blocking pipe that another reader shares, which took the input that
        poll(2) reported; with EINTR on a blocking pipe, as when a signal whose handler does
        not restart calls comes during the read. The console waits on and answers the line
        that comes, and the next, whole."""
        def check(setting, blocking):
            env = with_write_shim(self, scratch(self, "writes"), {setting: "1"})
            read_end, write_end = os.pipe()
            os.set_blocking(read_end, blocking)
            console = self.live(stdin=read_end, env=env)
            os.close(read_end)
            try:
                self.assertEqual(console.read_until(PROMPT), session())
                os.write(write_end, b"help\n")
                self.assertEqual(console.read_until(PROMPT), HELP + PROMPT)
                os.write(write_end, b"foo\n")
                self.assertEqual(console.read_until(PROMPT), INVALID + PROMPT)
            finally:
                os.close(write_end)
            self.assertEqual(console.wait(), (0, ""))
            self.assertEqual(console.trace(), traced())
            self.assertEqual(console.stderr(), "")

        self.run_each([({"msg": "EAGAIN, stdin shared with another reader"},
                        lambda: check("FBSHOT_READ_EAGAIN", False)),
                       ({"msg": "EINTR, a blocking stdin"},
                        lambda: check("FBSHOT_READ_EINTR", True))])


def udp_socket_in_error(test, blocking):
    """A UDP socket, blocking or not, whose error queue holds an entry and that has nothing
    to read: it sent to a port where nobody listens, and the error that came back is queued
    (IP_RECVERR) while its pending error has been taken (SO_ERROR)."""
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    test.addCleanup(udp.close)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as closed_port:
        closed_port.bind(("127.0.0.1", 0))
        address = closed_port.getsockname()
    udp.setsockopt(socket.IPPROTO_IP, IP_RECVERR, 1)
    udp.connect(address)
    udp.send(b"x")
    wait_until(lambda: udp.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0,
               "error back from the closed port")
    watch = select.poll()
    watch.register(udp, 0)
    test.assertEqual(watch.poll(0), [(udp.fileno(), select.POLLERR)])
    udp.setblocking(blocking)
    return udp


# Linux's socket option that queues the errors a socket meets (Python names none).
IP_RECVERR = 11


def on_terminal(text):
    """text as a terminal shows it: each line feed made CR LF."""
    return text.replace("\n", "\r\n")


class TerminalTest(ProgramTest):
    def start_on_terminal(self):
        """Starts the program on a new pseudo-terminal; returns the process, a reader of the
        terminal's master side, the master and the trace's path."""
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        trace_path = scratch(self, "trace")
        process = harness.start(trace_path, stdin=slave, stdout=slave, stderr=slave)
        os.close(slave)
        self.addCleanup(harness.kill, process)
        return process, Reader(master), master, trace_path

    def test_prompt_then_ctrl_d(self):
        process, terminal, master, trace_path = self.start_on_terminal()
        expected = on_terminal(BANNER + HELP + PROMPT)
        self.assertEqual(terminal.read_until(expected, where="the terminal"), expected)
        os.write(master, b"help\n")
        echoed = on_terminal("help\n" + HELP + PROMPT)
        self.assertEqual(terminal.read_until(echoed, where="the terminal"), echoed)
        os.write(master, b"\x04")
        self.assertEqual(harness.ended(process), 0)
        self.assertEqual(harness.read_trace(trace_path), traced())

    def test_line_then_two_ctrl_d(self):
        """h, Ctrl-D, Ctrl-D: the first Ctrl-D hands over h without a line feed, the second
        is the end of input. h runs and the test ends; the console does not wait again."""
        process, terminal, master, trace_path = self.start_on_terminal()
        expected = on_terminal(BANNER + HELP + PROMPT)
        self.assertEqual(terminal.read_until(expected, where="the terminal"), expected)
        os.write(master, b"h\x04\x04")
        expected = on_terminal("h" + HELP + PROMPT)
        self.assertEqual(terminal.read_until(expected, where="the terminal"), expected)
        self.assertEqual(harness.ended(process), 0)
        self.assertEqual(harness.read_trace(trace_path), traced())


if __name__ == "__main__":
    harness.main()
