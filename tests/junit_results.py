"""Reads the JUnit file that CTest wrote for a workflow's tests:

    junit_results.py WORKFLOW JUNIT LOG

prints its passed, failed and skipped counts on the first line, then, in CTest's order, a line
"failed WORKFLOW ..." for each failing test, "skipped WORKFLOW ..." for each skipped one and
"partly WORKFLOW ..." for each that passed with some of its subtests skipped.

A failing test's line has the test (with the first failing table row that unittest names, in
brackets) and the first line of its own error, whole (a sanitizer's report first, then an
exception or assertion, then a GoogleTest failure, else CTest's verdict and the output's last
line). Lines of a diff count without their marks. The verdicts (Failed, Timeout, SEGFAULT...),
which the JUnit file lacks, are those of CTest's closing list in the workflow's log, LOG.

A skipped test's line has the test and why it skipped: GoogleTest's message, the end-to-end
runner's own "skipped:" lines (one line each, with the subtests they name), else the output's
last line (a check that exits with the skip code says why last), else CTest's (a fixture that
failed, say). skips() gives the same lines to the check of the expected skips
(skips_expected.py)."""
import re
import sys
import xml.etree.ElementTree as tree

SANITIZER = re.compile(r"^==\d+== ?(ERROR|WARNING)|^(ERROR|WARNING): [A-Za-z]*Sanitizer| runtime error: ")
EXCEPTION = re.compile(r"^[A-Za-z_][A-Za-z0-9_.]*(Error|Exception|Expired)(: |$)")
# unittest's heading of a failure in a subtest: "FAIL: test_rows (module.Class.test_rows) [row]"
ROW = re.compile(r"^(?:FAIL|ERROR): \S+ \([^()]*\) (\[.*\])$")


def runner_skips(name, lines):
    """The end-to-end runner's lines "skipped: Class.method[ subtests]: why" in lines, each as
    "name[ subtests]: why"."""
    short = ".".join(name.split(".")[-2:])
    own = [line[len("skipped: "):] for line in lines if line.startswith("skipped: ")]
    return [name + line[len(short):] if line.startswith(short) else "%s: %s" % (name, line)
            for line in own]


def skip_reasons(name, lines, message):
    """The lines "name[ subtests]: why" that say why the test name skipped, from its output."""
    lines = [line.strip() for line in lines if line.strip()]
    for i, line in enumerate(lines[:-1]):
        if line.endswith(": Skipped"):
            reason = lines[i + 1]  # or, with no message, GoogleTest's "[  SKIPPED ]" line
            return ["%s: %s" % (name, "skipped at " + line[:-len(": Skipped")]
                                if reason.startswith("[") else reason)]
    return runner_skips(name, lines) or ["%s: %s" % (name, lines[-1] if lines else message)]


def first_error(lines, verdict):
    lines = [re.sub(r"^[-+?] ", "", line).strip() for line in lines]
    lines = [line for line in lines if line]
    for pattern in (SANITIZER, EXCEPTION):
        for line in lines:
            if pattern.search(line):
                return line
    for i, line in enumerate(lines):
        if line.endswith(": Failure"):
            return " ".join(lines[i:i + 2])
    return " ".join([verdict] + lines[-1:])


def skips(junit):
    """Each skip in the JUnit file, in CTest's order: ("skipped", "name[ subtests]: why") for a
    test that skipped, ("partly", ...) for each skip of subtests in a test that passed."""
    found = []
    for case in tree.parse(junit).getroot().iter("testcase"):
        status = case.get("status")
        lines = (case.findtext("system-out") or "").splitlines()
        if status == "run":
            found += [("partly", line) for line in runner_skips(case.get("name"), lines)]
        elif status != "fail":
            verdict = case.find("skipped")
            message = verdict.get("message") if verdict is not None else status
            found += [("skipped", line) for line in skip_reasons(case.get("name"), lines, message)]
    return found


def verdicts_of(log):
    """CTest's verdict of each failed test, from its closing list in the log: "The following
    tests FAILED:", then "\t 12 - name (Failed)" lines."""
    verdicts = {}
    listing = False
    with open(log, errors="replace") as lines:
        for line in lines:
            if line.startswith("The following tests FAILED:"):
                listing = True
                continue
            listed = re.match(r"^\s+\d+ - (.*) (\([^()]*\))$", line) if listing else None
            if listed:
                verdicts[listed.group(1)] = listed.group(2)
            else:
                listing = False
    return verdicts


def main():
    preset, junit, log = sys.argv[1:]
    verdicts = verdicts_of(log)
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    failures = []
    for case in tree.parse(junit).getroot().iter("testcase"):
        status = case.get("status")
        lines = (case.findtext("system-out") or "").splitlines()
        if status == "run":
            counts["passed"] += 1
        elif status == "fail":
            counts["failed"] += 1
            name = case.get("name")
            verdict = verdicts.get(name, "(Failed)")
            rows = [match.group(1) for match in map(ROW.match, lines) if match]
            if rows:
                name += " " + rows[0]
            failures.append("failed %s %s: %s" % (preset, name, first_error(lines, verdict)))
        else:
            counts["skipped"] += 1
    print(counts["passed"], counts["failed"], counts["skipped"])
    for line in failures:
        print(line)
    for kind, line in skips(junit):
        print("%s %s %s" % (kind, preset, line))


if __name__ == "__main__":
    main()
