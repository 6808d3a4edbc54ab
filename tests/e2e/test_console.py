"""End to end: start-up, help screen, the built-in commands, line handling and the end of a run."""
import os
import re
import time

import harness
from harness import (BANNER, EXIT, HELP, INVALID, PROMPT, SENSOR_UP, SIGNAL_LINE, ProgramTest,
                     run, scratch, session, traced)

LONG = "x" * 10000

# (name, whole stdin, replies after each prompt, console's own platform calls)
ROWS = [
    ("help", "help\n", [HELP], []),
    ("h", "h\n", [HELP], []),
    ("help after leading blanks", "  help\n", [HELP], []),
    ("help after a tab, CR and spaces", "\t\r help\n", [HELP], []),
    ("help with arguments", "help me\n", [HELP], []),
    ("help followed by spaces", "help   \n", [HELP], []),
    ("upper-case HELP", "HELP\n", [INVALID], []),
    ("capitalised Help", "Help\n", [INVALID], []),
    ("CRLF keeps the CR in the word", "help\r\n", [INVALID], []),
    ("tab ends no token", "help\tme\n", [INVALID], []),
    ("exits", "exits\n", [INVALID], []),
    ("unknown words", "foo\nfoo bar baz\n?\n", [INVALID, INVALID, INVALID], []),
    ("blank lines", "\n   \n\t\n\r\n \t \r\n", ["", "", "", "", ""], []),
    ("no input", "", [], []),
    ("last line without a line feed", "h", [HELP], []),
    ("last line without a line feed after others", "foo\nhelp me", [INVALID, HELP], []),
    ("255 characters are run", "help" + " " * 251 + "\n", [HELP], []),
    ("255 characters at end of input", "help" + " " * 251, [HELP], []),
    ("256 characters are refused once", "help" + " " * 252 + "\nh\n", [INVALID, HELP], []),
    ("256 characters at end of input", "help" + " " * 252, [INVALID], []),
    ("10000 characters are refused once", LONG + "\nh\n", [INVALID, HELP], []),
    ("word past 255 is not run", "x" * 255 + "help\n", [INVALID], []),
    ("many tokens", "help" + " t" * 40 + "\n", [HELP], []),
    ("exit after help", "help\nexit\n", [HELP, EXIT], []),
    ("exit with an argument", "exit now\n", [EXIT], []),
    ("q", "q\n", [EXIT], []),
]

# The program holds its output in a buffer of this many bytes and writes it out when the
# next piece would not fit, before each platform call and before each wait for input. A
# whole input arrives in one read, so everything from the first prompt's answer on is held
# together until the input ends.
OUTPUT_BUFFER = 4096


def filling(name, helps, invalids, blanks, last=None):
    """A row of helps h lines, invalids foo lines and blanks blank lines, then the line last
    (h or foo) when given, with where its output ends: the bytes held through last's reply
    (the help screen's cap line, or the Invalid Command line) or, without last, through the
    final prompt."""
    lines = ["h"] * helps + ["foo"] * invalids + [""] * blanks
    replies = [HELP] * helps + [INVALID] * invalids + [""] * blanks
    held = len("".join(reply + PROMPT for reply in replies))
    if last is not None:
        lines.append(last)
        replies.append(HELP if last == "h" else INVALID)
        held += len(replies[-1])
    return (name, "".join(line + "\n" for line in lines), replies, []), held


# What a line of each kind adds to the held output (its reply and the next prompt), and the
# most input that a pipe takes in one piece, so that the whole input arrives in one read.
HELD_PER_LINE = {"h": len(HELP + PROMPT), "foo": len(INVALID + PROMPT), "": len(PROMPT)}
PIPE_PIECE = 4096


def buffer_row(name, ends, last=None):
    """The row of filling() whose held output ends at the first of ends that some row can
    reach with input that a pipe takes in one piece, with as many help screens as can be
    and an Invalid Command line where one fits; a row of nothing when none can."""
    tail = 0 if last is None else HELD_PER_LINE[last] - len(PROMPT)
    helps_at, invalids_at, blanks_at = (HELD_PER_LINE[line] for line in ("h", "foo", ""))
    for end in ends:
        for helps in range((end - tail) // helps_at, -1, -1):
            left = end - tail - helps * helps_at
            for invalids in list(range(1, left // invalids_at + 1)) + [0]:
                blanks, rest = divmod(left - invalids * invalids_at, blanks_at)
                if rest == 0 and blanks >= 0:
                    row, held = filling(name, helps, invalids, blanks, last)
                    if len(row[1]) <= PIPE_PIECE:
                        return row, held
    return (name, "", [], []), 0


# The buffer exactly full, and just past it, at the end of a prompt, of an Invalid Command line
# and of a help screen's formatted line: each row with where its output ends, and where it
# should. Just past is one byte past, or two where every line's output is of even length (a
# help screen of even length), as no row can then end one byte past.
JUST_PAST = (OUTPUT_BUFFER + 1, OUTPUT_BUFFER + 2)
BUFFER_ROWS = [
    (buffer_row("a prompt fills the buffer, then the input ends", [OUTPUT_BUFFER]),
     [OUTPUT_BUFFER]),
    (buffer_row("a prompt just past the buffer", JUST_PAST), JUST_PAST),
    (buffer_row("Invalid Command fills the buffer, then a prompt", [OUTPUT_BUFFER], "foo"),
     [OUTPUT_BUFFER]),
    (buffer_row("Invalid Command just past the buffer", JUST_PAST, "foo"), JUST_PAST),
    (buffer_row("a help screen fills the buffer, then a prompt", [OUTPUT_BUFFER], "h"),
     [OUTPUT_BUFFER]),
    (buffer_row("a help screen's last line just past the buffer", JUST_PAST, "h"), JUST_PAST),
]


class ConsoleTest(ProgramTest):
    def test_rows(self):
        self.check_rows(ROWS)

    def test_output_that_fills_the_buffer(self):
        """Every byte arrives once, in order, when the held output reaches the buffer's end
        exactly or just past it; the sanitizer builds see a write past it."""
        even = all(length % 2 == 0 for length in HELD_PER_LINE.values())
        for (row, held), ends in BUFFER_ROWS:
            self.assertIn(held, ends[:1] if not even else ends, row[0])
            # Written at once, read at once.
            self.assertLessEqual(len(row[1]), PIPE_PIECE, row[0])
        self.check_rows([row for (row, _), _ in BUFFER_ROWS])

    def test_readme_session(self):
        """The README's session, its input piped in, gives the whole stdout and trace shown."""
        result = run(harness.readme_session("input"))
        self.assertEqual(result.stdout, harness.readme_session("stdout"))
        self.assertEqual(result.trace, harness.readme_session("trace").splitlines())
        self.assertEqual(result.stderr, "")
        self.assertEqual(result.status, 0)

    def test_arguments_change_nothing(self):
        for args in ([], ["exit"], ["cap", "1", "2", "3", "4"], ["--help", "-x", ""]):
            with self.subTest(args=args):
                result = run("help\nfoo\n", args=args)
                self.assertEqual(result.stdout, session(HELP, INVALID))
                self.assertEqual(result.trace, traced())
                self.assertEqual(result.status, 0)

    def test_log_formats_as_handed(self):
        """The format each log call is handed, byte for byte, line ending included: the host
        log adds a line feed to a message without one, the device's does not."""
        rows = [("no sensor", {"FBSHOT_STUB_NO_SENSOR": "1"}, False,
                 b"[%s] pSensorHal is NULL (%s){#%d:%s}\r\n"),
                ("no console thread", {}, True,
                 b"[%s] console thread not created (%s){#%d:%s}\r\n")]
        for name, env, no_thread, handed in rows:
            with self.subTest(name):
                path = scratch(self, "formats")
                result = run("help\n", env=dict(env, FBSHOT_STUB_LOG_FORMATS=path),
                             no_thread=no_thread)
                self.assertEqual(result.status, 0)
                with open(path, "rb") as formats:
                    self.assertEqual(formats.read(), handed + b"\0")

    def test_no_sensor(self):
        result = run("help\n", env={"FBSHOT_STUB_NO_SENSOR": "1"})
        self.assertEqual(result.stdout, BANNER + HELP)
        entry = harness.log_entry("sensor_missing_record", "pSensorHal is NULL")
        self.assertEqual(result.stderr, entry)
        # The stand-ins page's example entry names the same line.
        with open(os.path.join(harness.ROOT, "docs", "stand-ins.md")) as page:
            shown = re.search(r"\{#(\d+):hardware/\.\.\./test_fbshot\.cpp\}", page.read())
        self.assertEqual("{#%s:" % shown.group(1), re.search(r"\{#\d+:", entry).group(0))
        self.assertEqual(result.trace, ["SensorHal::createInstance"])
        self.assertEqual(result.status, 0)

    def test_no_console_thread(self):
        result = run("help\n", no_thread=True)
        self.assertEqual(result.stdout, BANNER + HELP)
        self.assertEqual(result.stderr, harness.log_entry("console_failed_record",
                                                         "console thread not created"))
        self.assertEqual(result.trace, traced())
        self.assertEqual(result.status, 0)

    def test_exit_with_stdin_open(self):
        for word in ("exit", "q"):
            with self.subTest(word):
                console = self.live()
                # Seen over a pipe before any input: the prompt is flushed by itself.
                self.assertEqual(console.read_until(PROMPT), BANNER + HELP + PROMPT)
                # The run ends on the word alone: stdin stays open, and wait() fails when
                # the program has not ended within its bound.
                console.send(word + "\n")
                status, rest = console.wait()
                self.assertEqual(rest, EXIT + PROMPT)
                self.assertEqual(console.trace(), traced())
                self.assertEqual(status, 0)

    def test_waiting_at_the_prompt_takes_next_to_no_cpu(self):
        console = self.live()
        console.read_until(PROMPT)
        before = console.cpu_seconds()
        time.sleep(2)
        self.assertLess(console.cpu_seconds() - before, 0.5)
        console.send("q\n")
        self.assertEqual(console.wait()[0], 0)

    def test_sigusr1_ends_the_console_only(self):
        console = self.live()
        console.read_until(PROMPT)
        self.assertEqual(console.sigusr1(), SIGNAL_LINE)
        console.send("help\nexit\n")
        self.assertEqual(console.quiet_for(1.0), "")
        self.assertIsNone(console.process.poll(), "the main thread polls on")
        self.assertEqual(console.trace(), SENSOR_UP)


if __name__ == "__main__":
    harness.main()
