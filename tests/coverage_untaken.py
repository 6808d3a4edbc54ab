"""Checks that the branches no test takes, and the functions no test calls, in the program's
own sources are exactly those that the list names, each with its reason:

    coverage_untaken.py LIST SOURCE_DIR REPORT [GCOV_ERRORS] [-- COMMAND...]

COMMAND, when given, is run first and writes REPORT (gcovr's JSON). The list holds blocks of
a source line and its untaken branches, anchored by the line's text, not its number:

    console.cpp: if (got == LINE_STOPPED || console_stop_requested())
        branch 2 of 6, never: why no test can take it, in a sentence of its own

"FILE (K): TEXT" names the Kth line of FILE with that text, where it is not the only one.
Branches are numbered from 0 as gcov numbers them on that line; "call" in place of a branch
names a function, its line the one gcovr gives it, that no test calls. Every entry is
"never": it must be untaken. A "timing" entry (a branch that only a race takes) is refused:
such a branch gets a test that decides the race. A reason must be real text, as reasons.py
rules, with at least MIN_WORDS words of three letters or more. A gcovr or lcov exclusion
marker anywhere in SOURCE_DIR, or a line that gcovr left out, fails too, as it would hide a
branch from the list.
Any difference, or a line of the list that cannot be read, fails (status 1) and is printed as
the lines to add or remove.
GCOV_ERRORS, when it names a file that is not empty, holds what libgcov could not write: it
is printed first, as counts may then be missing."""
import collections
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reasons  # noqa: E402

HEADER = re.compile(r"^(\S+?)(?: \((\d+)\))?: (.+)$")
ENTRY = re.compile(r"^\s+(branch (\d+) of (\d+)|call), (never|timing): (.*\S)\s*$")
# A reason names why no test can reach the branch, in a sentence: reasons.py's rule, with
# more words than its least.
MIN_WORDS = 6
# gcovr's markers (its default prefix, [GL]COVR?, covers lcov's too) and lcov's own.
MARKER = re.compile(r"\b[GL]COVR?_EXCL_\w*")

Place = collections.namedtuple("Place", "file text occurrence")


def place_name(place):
    occurrence = "" if place.occurrence == 1 else " (%d)" % place.occurrence
    return "%s%s: %s" % (place.file, occurrence, place.text)


def read_list(path):
    """{(Place, what): (kind, reason, list line number)} and the list's errors, where what is
    "branch N of M" or "call"."""
    entries = {}
    errors = []
    place = None
    with open(path) as lines:
        for number, line in enumerate(lines, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            where = "%s:%d" % (path, number)
            entry = ENTRY.match(line)
            if entry:
                if place is None:
                    errors.append("%s: an entry before any source line: %s" % (where, line))
                    continue
                key = (place, entry.group(1))
                if key in entries:
                    errors.append("%s: named twice: %s, %s" % (where, place_name(place),
                                                                entry.group(1)))
                reason = entry.group(5)
                if entry.group(4) == "timing":
                    errors.append("%s: a timing entry, refused: a branch that only a race "
                                  "takes gets a test that decides the race: %s, %s" % (
                                      where, place_name(place), entry.group(1)))
                fault = reasons.fault(reason, MIN_WORDS)
                if fault:
                    errors.append("%s: not a reason (%s): %s" % (where, fault, reason))
                entries[key] = (entry.group(4), entry.group(5), number)
                continue
            header = HEADER.match(line) if not line[0].isspace() else None
            if header is None:
                errors.append("%s: neither \"FILE: TEXT\" nor \"    branch N of M, never: "
                              "REASON\": %s" % (where, line))
                place = None
                continue
            place = Place(header.group(1), header.group(3).strip(), int(header.group(2) or 1))
    return entries, errors


def places_of(root, name):
    """For each line number of a source file, its Place."""
    with open(os.path.join(root, name), errors="replace") as source:
        texts = [line.strip() for line in source.read().split("\n")]
    seen = collections.Counter()
    places = {}
    for number, text in enumerate(texts, 1):
        seen[text] += 1
        places[number] = Place(name, text, seen[text])
    return places


def markers(root):
    """Each exclusion marker in the files under root, as "FILE:LINE: MARKER"."""
    found = []
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            path = os.path.join(folder, name)
            with open(path, errors="replace") as source:
                for number, line in enumerate(source, 1):
                    found += ["%s:%d: %s" % (os.path.relpath(path, root), number, marker)
                              for marker in MARKER.findall(line)]
    return sorted(found)


def measured(root, files):
    """From gcovr's report: {(Place, what): (taken, line number)} for every branch and every
    function, taken meaning that some test took or called it; whether anything ran; and each
    line that gcovr left out, as "FILE:LINE"."""
    found = {}
    anything_ran = False
    excluded = []
    for entry in files:
        places = places_of(root, entry["file"])
        for line in entry["lines"]:
            if line["gcovr/excluded"]:
                excluded.append("%s:%d" % (entry["file"], line["line_number"]))
            if line["gcovr/noncode"] or line["gcovr/excluded"]:
                continue
            anything_ran = anything_ran or line["count"] > 0
            branches = line["branches"]
            for index, branch in enumerate(branches):
                what = "branch %d of %d" % (index, len(branches))
                found[(places[line["line_number"]], what)] = (
                    branch["count"] > 0, line["line_number"])
        for function in entry.get("functions", []):
            found[(places[function["lineno"]], "call")] = (
                function["execution_count"] > 0, function["lineno"])
    return found, anything_ran, excluded


def block(place, what, kind, reason):
    return "%s\n    %s, %s: %s" % (place_name(place), what, kind, reason)


def main():
    args = sys.argv[1:]
    command = []
    if "--" in args:
        command = args[args.index("--") + 1:]
        args = args[:args.index("--")]
    if len(args) not in (3, 4):
        sys.exit(__doc__.split("\n\n")[0])
    list_path, root, report = args[:3]
    if len(args) == 4 and os.path.exists(args[3]) and os.path.getsize(args[3]):
        with open(args[3], errors="replace") as errors:
            print("libgcov could not write every count, so some may be missing:")
            sys.stdout.write(errors.read())
    if command:
        subprocess.run(command, check=True)
    with open(report) as f:
        found, anything_ran, excluded = measured(root, json.load(f)["files"])
    if not anything_ran:
        print("no counts at all: run every test of the coverage build first")
        return 1
    entries, errors = read_list(list_path)
    errors += ["%s: an exclusion marker, refused: it hides branches from %s" % (
        marker, os.path.relpath(list_path)) for marker in markers(root)]
    errors += ["%s: left out by gcovr, refused: nothing may hide a branch from %s" % (
        line, os.path.relpath(list_path)) for line in excluded]
    shown = os.path.relpath(list_path)

    missing = sorted(((key, line) for key, (taken, line) in found.items()
                      if not taken and key not in entries),
                     key=lambda item: (item[0][0].file, item[1], item[0][1]))
    stale = []
    for key, (kind, reason, list_line) in sorted(entries.items(), key=lambda item: item[1][2]):
        if key not in found:
            stale.append((key, kind, reason, list_line, "no such line or branch now"))
        elif found[key][0]:
            stale.append((key, kind, reason, list_line, "taken now, at line %d" % found[key][1]))

    for error in errors:
        print(error)
    if missing:
        print("Untaken, and not in %s: add each block, with the reason why no test can take "
              "it in place of REASON (a branch that only a race takes gets a test that "
              "decides the race instead):" % shown)
        for (place, what), line in missing:
            print("%s    (now line %d)" % (block(place, what, "never", "REASON"), line))
    if stale:
        print("In %s, but %s: remove each line (the branch line; the source line too when no "
              "branch of it is left):" % (shown, "not untaken"))
        for (place, what), kind, reason, list_line, why in stale:
            print("%s    (%s line %d: %s)" % (block(place, what, kind, reason), shown,
                                             list_line, why))
    if not (missing or stale or errors):
        print("Every untaken branch and uncalled function is in %s, and nothing else is (%s)."
              % (shown, "each with its reason"))
        return 0
    first = []
    if missing:
        (place, what), line = missing[0]
        first.append("add %s, %s (line %d)" % (place_name(place), what, line))
    if stale:
        (place, what), _, _, _, why = stale[0]
        first.append("remove %s, %s (%s)" % (place_name(place), what, why))
    if errors:
        first.append("mend: %s" % errors[0])
    print("%s is out of date: %d to add, %d to remove, %d unreadable or refused; first: %s" % (
        shown, len(missing), len(stale), len(errors), "; ".join(first)))
    return 1


if __name__ == "__main__":
    sys.exit(main())
