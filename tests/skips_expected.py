"""Checks that the tests a workflow skipped, wholly or in some of their subtests, are exactly
those that the list expects of that workflow, each for the reason it gives:

    skips_expected.py LIST WORKFLOW JUNIT CACHE

JUNIT is the JUnit file of the workflow's test step; its skips are read as scripts/test.sh
reads them (junit_results.py). CACHE is the build's CMakeCache.txt. The list holds a block for
each skip: the test, with the subtests it names, and why, as the skip reports it; then the
workflows where it is expected, "skipped in" those where the whole test skips, "partly in"
those where it passes with those subtests skipped. Each skip stands under a "because" line,
the build property that causes it, a cache variable that is set (not empty, nor one of
CMake's false values) or has one of the values named:

    because CMAKE_SIZEOF_VOID_P is 8
    unit.FaceFixture.ThirtyTwoBitLibraryReadsRawOffsets: pointers are 8 bytes here, not the device's 4
        skipped in host clang

A skip that the list does not expect of the workflow fails, as does one with another reason or
another set of subtests; so does an expected one that did not come, a workflow that
CMakePresets.json does not name, and a workflow named under a "because" that its build's cache
does not bear out. Each is printed as the lines to add or remove, the last line ("Error: ...")
naming the first of them. Exits 0 when all is so, 1 otherwise."""
import collections
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import junit_results  # noqa: E402

WHERE = re.compile(r"^\s+(skipped|partly) in((?: \S+)+)\s*$")
CAUSE = re.compile(r"^because (\w+) is (set|\S+(?: or \S+)*)\s*$")
# CMake's false constants; a value ending in -NOTFOUND is false too.
FALSE = {"", "0", "OFF", "NO", "FALSE", "N", "IGNORE", "NOTFOUND"}


def workflows():
    """The workflows that CMakePresets.json defines."""
    with open(os.path.join(os.path.dirname(HERE), "CMakePresets.json")) as presets:
        return [preset["name"] for preset in json.load(presets)["workflowPresets"]]


def read_cache(path):
    """{name: value} of a CMakeCache.txt."""
    values = {}
    with open(path) as lines:
        for line in lines:
            found = re.match(r"^([^#/\s][^:=]*)(?::[^=]*)?=(.*)$", line.rstrip("\n"))
            if found:
                values[found.group(1)] = found.group(2)
    return values


def holds(cause, cache):
    """Whether the build's cache bears out the cause, (NAME, "set" or "V1 or V2 ...")."""
    value = cache.get(cause[0], "")
    if cause[1] == "set":
        return value.upper() not in FALSE and not value.upper().endswith("-NOTFOUND")
    return value.upper() in {v.upper() for v in cause[1].split(" or ")}


def read_list(path, known):
    """{(kind, skip): set of workflows}, {(kind, skip, workflow): (cause, where)} and the
    list's errors."""
    expected = collections.defaultdict(set)
    causes = {}
    errors = []
    skip = cause = None
    with open(path) as lines:
        for number, line in enumerate(lines, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            where = "%s:%d" % (path, number)
            found = CAUSE.match(line)
            if found:
                cause, skip = found.groups(), None
                continue
            if not line[0].isspace():
                skip = line
                if cause is None:
                    errors.append("%s: a skip before any \"because NAME is VALUE\": %s" % (
                        where, line))
                if ": " not in skip:
                    errors.append("%s: not \"TEST[ SUBTESTS]: WHY\": %s" % (where, line))
                continue
            found = WHERE.match(line)
            if found is None or skip is None:
                errors.append("%s: not \"    skipped in WORKFLOW...\" or \"    partly in "
                              "WORKFLOW...\" after a skip: %s" % (where, line))
                continue
            for workflow in found.group(2).split():
                if workflow not in known:
                    errors.append("%s: no workflow %s (workflows: %s)" % (
                        where, workflow, " ".join(known)))
                elif workflow in expected[(found.group(1), skip)]:
                    errors.append("%s: %s named twice for %s" % (where, workflow, skip))
                expected[(found.group(1), skip)].add(workflow)
                causes[(found.group(1), skip, workflow)] = (cause, where)
    return expected, causes, errors


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__.split("\n\n")[0])
    list_path, workflow, junit, cache_path = sys.argv[1:]
    shown = os.path.relpath(list_path)
    known = workflows()
    if workflow not in known:
        print("no workflow %r: the build's FBSHOT_WORKFLOW names the workflow whose skips "
              "%s lists (workflows: %s)" % (workflow, shown, " ".join(known)))
        return 1
    if not os.path.exists(junit):
        print("%s is missing: run the workflow's tests first" % junit)
        return 1
    expected, causes, errors = read_list(list_path, known)
    cache = read_cache(cache_path)
    refused = []
    for (kind, skip, named), (cause, where) in sorted(causes.items()):
        if named == workflow and cause is not None and not holds(cause, cache):
            refused.append("%s: %s is named \"%s in\", but its build lacks what the block "
                           "says causes the skip (because %s is %s; %s has %s=%s): %s" % (
                               where, workflow, kind, cause[0], cause[1],
                               os.path.relpath(cache_path), cause[0],
                               cache.get(cause[0], "(unset)"), skip))
    wanted = {key for key, where in expected.items() if workflow in where}
    seen = junit_results.skips(junit)
    new = [key for key in seen if key not in wanted]
    gone = sorted(key for key in wanted if key not in seen)

    for error in errors + refused:
        print(error)
    if new:
        print("Skipped in %s, but not expected there by %s: mend the test or the build, or, "
              "if the skip is right for this build, add %s to its block:" % (
                  workflow, shown, workflow))
        for kind, skip in new:
            print("%s\n    %s in %s" % (skip, kind, workflow))
    if gone:
        print("Expected in %s by %s, but not skipped there: remove %s from its block:" % (
            workflow, shown, workflow))
        for kind, skip in gone:
            print("%s\n    %s in %s" % (skip, kind, workflow))
    if not (new or gone or errors or refused):
        print("%s skipped what %s expects of it, for the reasons it gives (%d skips)." % (
            workflow, shown, len(seen)))
        return 0
    first = []
    if new:
        first.append("new: %s" % new[0][1])
    if gone:
        first.append("gone: %s" % gone[0][1])
    if refused:
        first.append("refused: %s" % refused[0])
    if errors:
        first.append("mend: %s" % errors[0])
    # "Error:" starts the line that scripts/test.sh shows for a failed step.
    print("Error: %s skipped other than %s expects: %d new, %d gone, %d not caused by the build, "
          "%d unreadable; first: %s" % (workflow, shown, len(new), len(gone), len(refused),
                                        len(errors), "; ".join(first)))
    return 1


if __name__ == "__main__":
    sys.exit(main())
