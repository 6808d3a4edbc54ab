"""Checks each figure that README.md and docs/*.md take from the program against the constant
it comes from, so that a changed default, length or interval cannot leave a page stale.

Usage: check_figures.py

Each figure below names the constant in its source (a pattern whose group is the value, and
what turns it into the docs' words) and each place a page states it (a pattern whose group is
the figure). A page states the figure there, and nowhere else: the same words on another line
are a repetition to cut. Every "N ms" of a page (performance.md's measured times aside) is
one of these figures, or fails as a figure tied to nothing. A page line that a figure's
pattern should match and does not (the sentence was reworded) fails too.

Each wrong figure is printed as FILE:LINE: what it says, and what holds; the status is then 1.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAM = "hardware/camera/hal/adapter/Scenario/Shot/FBShot/TestFBShot/"
# Pages whose "N ms" are measured, not the program's.
MEASURED = ("docs/performance.md",)


def microseconds_as_ms(value):
    return str(int(value) // 1000)


def one_less(value):
    return str(int(value) - 1)


def capture_defaults(text):
    """cap's defaults as behaviour.md words them, from program_texts.h."""
    value = {}
    for name in ("mode", "width", "height", "image"):
        found = re.search(r"capture_default_%s\s*=\s*(\d+)" % name, text)
        if not found:
            return None
        value[name] = found.group(1)
    return "mode %(mode)s, %(width)s by %(height)s, image %(image)s" % value


# (what, source, pattern of the constant or a function of the source's text, conversion,
#  [(page, pattern of the figure)], pattern of a repetition of the figure's value on any page)
FIGURES = [
    ("cap's defaults", PROGRAM + "program_texts.h", capture_defaults, str,
     [("docs/behaviour.md", r"keeps the defaults \(([^)]*)\)")],
     r"\b%s\b", lambda value: re.escape(value.split(", ")[1].split(" by ")[0])),
    ("the longest line the console reads", PROGRAM + "console.cpp", r"char line\[(\d+)\];",
     one_less, [("docs/behaviour.md", r"Lines are read up to (\d+) characters")],
     r"\b%s(?:\s*characters|-character)", re.escape),
    ("the main thread's poll of the run flag", PROGRAM + "test_fbshot.cpp",
     r"poll_interval_us\s*=\s*(\d+);", microseconds_as_ms,
     [("docs/behaviour.md", r"main thread wakes every (\d+) ms")], None, None),
    ("the console's look for a stop without the wake-up pipe", PROGRAM + "line_reader.cpp",
     r"stop_look_ms\s*=\s*(\d+);", str,
     [("docs/behaviour.md", r"looks for a SIGUSR1 every (\d+) ms")], None, None),
    ("a write's wait for room in a full non-blocking stdout", PROGRAM + "console_output.cpp",
     r"room_wait_ms\s*=\s*(\d+);", str,
     [("docs/behaviour.md", r"Within (\d+) ms while a write waits for room")], None, None),
    ("the coverage build's dump of its counters", "tests/support/coverage_dump.cpp",
     r"dump_interval_us\s*=\s*(\d+);", microseconds_as_ms,
     [("docs/coverage.md", r"every (\d+) ms, from a thread of its own")], None, None),
]


def pages():
    docs = sorted(os.path.join("docs", name) for name in os.listdir(os.path.join(ROOT, "docs"))
                  if name.endswith(".md"))
    return ["README.md"] + docs


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def source_value(source, pattern, convert):
    """The figure as the program holds it, in the docs' words, or None when it is not found."""
    text = read(source)
    if callable(pattern):
        return pattern(text)
    found = re.search(pattern, text)
    return convert(found.group(1)) if found else None


def main():
    if len(sys.argv) != 1:
        sys.exit("usage: check_figures.py")
    texts = {page: read(page) for page in pages()}
    lines = {page: text.split("\n") for page, text in texts.items()}
    wrong = []
    stated = set()  # (page, line number) of each figure stated where it belongs
    for what, source, pattern, convert, places, repeat, escape in FIGURES:
        value = source_value(source, pattern, convert)
        if value is None:
            wrong.append("%s: no constant for %s, which the docs state" % (source, what))
            continue
        for page, place in places:
            # A sentence may wrap: each space of the pattern matches any run of blanks.
            found = re.search(place.replace(" ", r"\s+"), texts[page])
            if not found:
                wrong.append("%s: no sentence states %s (/%s/): reworded? say it there, or "
                             "change check_figures.py with it" % (page, what, place))
                continue
            number = texts[page].count("\n", 0, found.start(1)) + 1
            stated.add((page, number))
            if found.group(1) != value:
                wrong.append("%s:%d: %s is '%s' here, but %s makes it '%s'"
                             % (page, number, what, found.group(1), source, value))
        if repeat:
            for page, page_lines in lines.items():
                for number, line in enumerate(page_lines, 1):
                    if (page, number) not in stated and re.search(repeat % escape(value), line):
                        wrong.append("%s:%d: repeats %s (%s): say it once, where %s does"
                                     % (page, number, what, value, places[0][0]))
    for page, page_lines in lines.items():
        if page in MEASURED:
            continue
        for number, line in enumerate(page_lines, 1):
            if re.search(r"\b\d+\s*ms\b", line) and (page, number) not in stated:
                wrong.append("%s:%d: a time in ms that check_figures.py ties to no constant of "
                             "the program: leave it to the page that states it, or add it to "
                             "the check" % (page, number))
    for line in wrong:
        print(line)
    if wrong:
        print("%d figures of the docs do not hold" % len(wrong))
        return 1
    print("every figure the docs take from the program holds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
