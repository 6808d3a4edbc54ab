"""Prints the source lines that no test reaches, and the branches that no test takes, from a
gcovr JSON report: coverage_unreached.py REPORT SOURCE_DIR [GCOV_ERRORS]

Runs of neighbouring lines are printed together under their file name and first line number.
GCOV_ERRORS, when it names a file that is not empty, holds what libgcov could not write; its
lines are printed first, since counts may then be missing. An unreadable report is an error
(status 1)."""
import json
import os
import sys


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__.split("\n\n")[0])
    report, root = sys.argv[1], sys.argv[2]
    if len(sys.argv) == 4 and os.path.exists(sys.argv[3]) and os.path.getsize(sys.argv[3]):
        with open(sys.argv[3], errors="replace") as errors:
            print("libgcov could not write every count:")
            sys.stdout.write(errors.read())
    with open(report) as f:
        files = json.load(f)["files"]
    print("Lines that no test reaches, and lines with branches that no test takes:")
    for entry in sorted(files, key=lambda entry: entry["file"]):
        with open(os.path.join(root, entry["file"]), errors="replace") as source:
            text = source.read().split("\n")
        shown = []
        for line in entry["lines"]:
            if line["gcovr/noncode"] or line["gcovr/excluded"]:
                continue
            untaken = sum(1 for branch in line["branches"] if branch["count"] == 0)
            if line["count"] == 0:
                shown.append((line["line_number"], "never"))
            elif untaken:
                shown.append((line["line_number"], "%d of %d branches never" % (
                    untaken, len(line["branches"]))))
        if not shown:
            continue
        print("\n" + entry["file"])
        previous = None
        for number, why in shown:
            if previous is not None and number != previous + 1:
                print("    ...")
            print("%6d  %-60s  %s" % (number, text[number - 1].rstrip()[:60], why))
            previous = number


if __name__ == "__main__":
    main()
