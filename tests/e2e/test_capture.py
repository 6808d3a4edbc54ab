"""End to end: the cap command's argument reading, echo, progress lines and shot calls."""
import harness
from harness import HELP, INVALID, ONE, ProgramTest, capture, run, session, shot, traced

# (name, whole stdin, replies after each prompt, console's own platform calls)
ROWS = [
    # Argument counts.
    ("no arguments", "cap\n", [capture()], ONE),
    ("mode only", "cap 1\n", [capture(mode=1)], ONE),
    ("two arguments are ignored", "cap 1 640\n", [capture()], ONE),
    ("mode and size", "cap 1 640 480\n", [capture(640, 480, 1)], ONE),
    ("mode, size and image", "cap 1 640 480 1F\n", [capture(640, 480, 1, "1f")], ONE),
    ("five arguments are ignored", "cap 1 640 480 8 9\n", [capture()], ONE),
    ("24 arguments", "cap" + " 7" * 24 + "\n", [capture()], ONE),
    ("127 tokens in 255 characters", "cap" + " 7" * 126 + "\n", [capture()], ONE),
    # Splitting around the word.
    ("runs of spaces", "cap   1    2\n", [capture()], ONE),
    ("runs of spaces between four arguments", "cap  1   640 480 1F\n",
     [capture(640, 480, 1, "1f")], ONE),
    ("runs of spaces around three arguments", "  cap    1  640     480   \n",
     [capture(640, 480, 1)], ONE),
    ("tab after the word", "cap\t1\n", [INVALID], []),
    ("tab before the word", "\tcap 1\n", [capture(mode=1)], ONE),
    ("CRLF after the word", "cap\r\n", [INVALID], []),
    ("CRLF after the mode", "cap 3\r\n", [capture(mode=3)], ONE),
    ("upper-case word", "CAP 1\n", [INVALID], []),
    # Decimal arguments, read as atoi reads them.
    ("no digits", "cap abc\n", [capture(mode=0)], ONE),
    ("digits then letters", "cap 12abc\n", [capture(mode=12)], ONE),
    ("plus sign", "cap +5\n", [capture(mode=5)], ONE),
    ("minus sign", "cap 1 -640 -0\n", [capture(-640, 0, 1)], ONE),
    ("lone sign", "cap -\n", [capture(mode=0)], ONE),
    ("two signs", "cap +-3\n", [capture(mode=0)], ONE),
    ("leading zeros", "cap 007\n", [capture(mode=7)], ONE),
    ("tab and CR before the digits", "cap 1 \t640 \r480\n", [capture(640, 480, 1)], ONE),
    ("vertical tab and form feed", "cap \x0b\x0c-9\n", [capture(mode=-9)], ONE),
    ("int range", "cap 2147483647 -2147483648 0\n", [capture(-2147483648, 0, 2147483647)], ONE),
    ("above int range", "cap 2147483648\n", [capture(mode=2147483647)], ONE),
    ("below int range", "cap -2147483649\n", [capture(mode=-2147483648)], ONE),
    ("far beyond int range", "cap 1 99999999999999999999 -99999999999999999999\n",
     [capture(2147483647, -2147483648, 1)], ONE),
    # The image argument, read as scanf's %x reads it.
    ("0x prefix", "cap 1 640 480 0x10\n", [capture(640, 480, 1, "10")], ONE),
    ("0X prefix", "cap 1 640 480 0XaB\n", [capture(640, 480, 1, "ab")], ONE),
    ("no hex digits", "cap 1 640 480 zz\n", [capture(640, 480, 1, "8")], ONE),
    ("minus one", "cap 1 640 480 -1\n", [capture(640, 480, 1, "ffffffff")], ONE),
    ("minus with prefix", "cap 1 640 480 -0x5\n", [capture(640, 480, 1, "fffffffb")], ONE),
    ("plus sign", "cap 1 640 480 +1f\n", [capture(640, 480, 1, "1f")], ONE),
    ("lone sign", "cap 1 640 480 -\n", [capture(640, 480, 1, "8")], ONE),
    ("prefix without digits reads 0", "cap 1 640 480 0xg\n", [capture(640, 480, 1, "0")], ONE),
    ("x without 0", "cap 1 640 480 x5\n", [capture(640, 480, 1, "8")], ONE),
    ("white space before the sign", "cap 1 640 480 \t\r-2\n", [capture(640, 480, 1, "fffffffe")], ONE),
    ("CR after the digits", "cap 1 640 480 1f\r\n", [capture(640, 480, 1, "1f")], ONE),
    ("largest", "cap 1 640 480 ffffffff\n", [capture(640, 480, 1, "ffffffff")], ONE),
    ("minus largest", "cap 1 640 480 -ffffffff\n", [capture(640, 480, 1, "1")], ONE),
    ("above 32 bits", "cap 1 640 480 100000000\n", [capture(640, 480, 1, "ffffffff")], ONE),
    ("minus above 32 bits", "cap 1 640 480 -100000000\n", [capture(640, 480, 1, "ffffffff")], ONE),
    ("far above 32 bits", "cap 1 640 480 0x123456789abcdef0123\n",
     [capture(640, 480, 1, "ffffffff")], ONE),
    # Several captures: a new object each, the same calls and the same faces.
    ("three captures", "cap\ncap 1\nh\ncap 1 2 3 4\n",
     [capture(), capture(mode=1), HELP, capture(2, 3, 1, "4")], shot(1) + shot(2) + shot(3)),
    # A shorter line after a longer one keeps nothing of it: neither its arguments nor
    # the characters past its own end.
    ("shorter lines after a longer one", "cap 1 640 480 1F\ncap\ncap 2\ncap 22\ncap 3 4 5\n",
     [capture(640, 480, 1, "1f"), capture(), capture(mode=2), capture(mode=22),
      capture(4, 5, 3)], [call for n in range(1, 6) for call in shot(n)]),
]


class CaptureTest(ProgramTest):
    def test_rows(self):
        self.check_rows(ROWS)

    def test_arguments_change_no_capture(self):
        result = run("cap 1 640 480 2\n", args=["cap", "0", "1", "2", "3"])
        self.assertEqual(result.stdout, session(capture(640, 480, 1, "2")))
        self.assertEqual(result.trace, traced(*ONE))


if __name__ == "__main__":
    harness.main()
