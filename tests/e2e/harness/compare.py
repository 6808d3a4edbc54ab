"""Short reports of a mismatch: the first line that differs with a line around it and the two
lengths, whatever the size of what was compared, in time that follows its size.

Knobs: none.
"""
__unittest = True

# The most characters of one line that a report shows.
LINE_SHOWN = 160
# Lines shown before and after the first that differs.
AROUND = 1


def as_lines(value):
    """value as lines: a text's lines (ends kept), a list's or tuple's items, else its repr."""
    if isinstance(value, str):
        return value.splitlines(keepends=True)
    if isinstance(value, bytes):
        return value.splitlines(keepends=True)
    if isinstance(value, (list, tuple)):
        return list(value)
    return [value]


def size(value, lines):
    if isinstance(value, (str, bytes)):
        return "%d lines, %d bytes" % (len(lines), len(value))
    if isinstance(value, (list, tuple)):
        return "%d items" % len(value)
    return "1 value"


def cut(line):
    text = repr(line)
    return text if len(text) <= LINE_SHOWN else text[:LINE_SHOWN] + "..."


def difference(expected, actual, what="the output"):
    """None when expected == actual, else a report of a few lines: what differs at which line,
    the two sizes, then that line of each ("-" expected, "+" actual) with a line around."""
    if expected == actual:
        return None
    want, got = as_lines(expected), as_lines(actual)
    first = next((n for n, (a, b) in enumerate(zip(want, got)) if a != b), min(len(want), len(got)))
    if (isinstance(expected, (list, tuple)) and len(want) == len(got)
            and isinstance(want[first], str) and isinstance(got[first], str)
            and "\n" in want[first] + got[first]):
        # A text inside a list or tuple of the same length: where the text differs.
        return difference(want[first], got[first], "%s, item %d," % (what, first + 1))
    report = ["%s differs at line %d (expected %s; got %s):"
              % (what, first + 1, size(expected, want), size(actual, got))]
    for number in range(max(0, first - AROUND), first):
        report.append("    %d  %s" % (number + 1, cut(want[number])))
    for number in range(first, first + 1 + AROUND):
        if number >= len(want) and number >= len(got):
            break
        if number < len(want) and number < len(got) and want[number] == got[number]:
            report.append("    %d  %s" % (number + 1, cut(want[number])))
            continue
        for sign, lines in (("-", want), ("+", got)):
            report.append("  %s %d  %s" % (sign, number + 1, cut(lines[number])
                                           if number < len(lines) else "(the end)"))
    return "\n".join(report)


def around(text, part, lines=2):
    """The lines of text around the first occurrences of part (lines before and after), or,
    when part does not occur, its last lines; at most three pieces, "..." between them."""
    all_lines = text.splitlines(keepends=True)
    hits, at = [], text.find(part)
    while at >= 0 and len(hits) < 3:
        hits.append(text.count("\n", 0, at))
        at = text.find(part, at + 1)
    if not hits:
        return "".join(cut(line) + "\n" for line in all_lines[-lines:])
    pieces = []
    for hit in hits:
        first, last = max(0, hit - lines), hit + lines + 1
        if pieces and first <= pieces[-1][1]:
            pieces[-1][1] = last
        else:
            pieces.append([first, last])
    return "...\n".join("".join(cut(line) + "\n" for line in all_lines[first:last])
                        for first, last in pieces)
