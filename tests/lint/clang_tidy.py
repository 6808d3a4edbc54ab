"""Runs clang-tidy over every source of the program in a build's compile_commands.json, with
the settings of the program's .clang-tidy, and fails on any finding.

    clang_tidy.py BUILD_DIR PROGRAM_DIR

Each source gets a clang-tidy process of its own (clang-tidy 14, handed several files, carries
the analyser's state from one to the next and reports an uninitialised va_list that is not
there), several at once: CTEST_PARALLEL_LEVEL of them, else one per core. Prints each source's
findings under its name. Exits 77, saying why, where clang-tidy is not installed; 1 on a
finding, on a source that does not compile, or when the build has no compile commands.
"""
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys

# clang-tidy's count of the compiler's diagnostics, which it prints even with --quiet.
GENERATED = re.compile(r"^\d+ (warning|error)s?( and \d+ errors?)? generated\.$")


def jobs():
    level = os.environ.get("CTEST_PARALLEL_LEVEL", "")
    if level.isdigit() and int(level) > 0:
        return int(level)
    return len(os.sched_getaffinity(0))


def main():
    build, program = sys.argv[1:]
    clang_tidy = shutil.which("clang-tidy")
    if clang_tidy is None:
        print("clang-tidy is not installed (scripts/test.sh --install-only lint installs it)")
        return 77
    database = os.path.join(build, "compile_commands.json")
    if not os.path.isfile(database):
        print("%s is missing: configure with CMAKE_EXPORT_COMPILE_COMMANDS=ON (the lint preset does)"
              % database)
        return 1
    program = os.path.realpath(program)
    with open(database) as commands:
        entries = json.load(commands)
    sources = sorted({os.path.realpath(os.path.join(entry["directory"], entry["file"]))
                      for entry in entries})
    sources = [source for source in sources if os.path.dirname(source) == program]
    if not sources:
        print("%s names no source in %s" % (database, program))
        return 1

    def tidy(source):
        return subprocess.run([clang_tidy, "--quiet", "-p", build, source],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    with concurrent.futures.ThreadPoolExecutor(min(jobs(), len(sources))) as pool:
        results = list(pool.map(tidy, sources))
    failed = []
    for source, result in zip(sources, results):
        lines = [line for line in result.stdout.splitlines() if not GENERATED.match(line)]
        if result.returncode != 0 or any(": warning: " in line for line in lines):
            name = os.path.basename(source)
            failed.append(name)
            print("=== %s: clang-tidy exited with %d" % (name, result.returncode))
            print("\n".join(lines))
    names = " ".join(os.path.basename(source) for source in sources)
    if failed:
        print("clang-tidy: findings in %s (of %s)" % (" ".join(failed), names))
        return 1
    print("clang-tidy: no findings in %s" % names)
    return 0


if __name__ == "__main__":
    sys.exit(main())
