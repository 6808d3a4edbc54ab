"""Configures the project with a sanitizer and a clang++ that has no llvm-symbolizer beside it,
and checks that the configure step stops with the one line that says so.

Usage: symbolizer_missing.py CMAKE SOURCE_DIR SCRATCH_DIR CLANGXX CLANG_MAJOR SANITIZE
The clang++ used is a wrapper script in SCRATCH_DIR/bin that runs CLANGXX, so that nothing is
beside it; a second case names a missing program in FBSHOT_LLVM_SYMBOLIZER.
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import unittest

CMAKE, SOURCE, SCRATCH, CLANGXX, MAJOR, SANITIZE = sys.argv[1:7]


def configure(build, options):
    """Runs a fresh configure step into build with the wrapper as clang++; returns it finished."""
    return subprocess.run([CMAKE, "--fresh", "-S", SOURCE, "-B", build,
                           "-DCMAKE_CXX_COMPILER=" + os.path.join(SCRATCH, "bin", "clang++"),
                           "-DFBSHOT_SANITIZE=" + SANITIZE] + options,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)


class SymbolizerMissing(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        shutil.rmtree(SCRATCH, ignore_errors=True)
        os.makedirs(os.path.join(SCRATCH, "bin"))
        wrapper = os.path.join(SCRATCH, "bin", "clang++")
        with open(wrapper, "w") as script:
            script.write('#!/bin/sh\nexec %s "$@"\n' % CLANGXX)
        os.chmod(wrapper, 0o755)

    def test_configure_stops_with_one_line(self):
        bin_dir = os.path.join(SCRATCH, "bin")
        missing = os.path.join(SCRATCH, "no-such-symbolizer")
        cases = [
            ("nothing beside clang++", [],
             "llvm-symbolizer (of clang %s) is not in %s beside clang++, and without it the "
             "sanitizers' suppressions match nothing: as root, apt-get install llvm-%s (Debian), "
             "or set FBSHOT_LLVM_SYMBOLIZER to its path" % (MAJOR, bin_dir, MAJOR)),
            ("FBSHOT_LLVM_SYMBOLIZER names no program", ["-DFBSHOT_LLVM_SYMBOLIZER=" + missing],
             "FBSHOT_LLVM_SYMBOLIZER is %s, which is no program" % missing),
        ]
        builds = [os.path.join(SCRATCH, "build%d" % number) for number in range(len(cases))]
        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            results = list(pool.map(configure, builds, [options for _, options, _ in cases]))
        for (name, _, line), build, result in zip(cases, builds, results):
            with self.subTest(name):
                self.assertNotEqual(result.returncode, 0)
                # CMake's error block: where, then the message on one line, indented.
                error = re.fullmatch(r"CMake Error at CMakeLists\.txt:[0-9]+ \(message\):\n   (.*)\n\n\n",
                                     result.stderr)
                self.assertIsNotNone(error, result.stderr)
                self.assertEqual(error.group(1), line)
                self.assertIn("-- Configuring incomplete, errors occurred!\n", result.stdout)
                self.assertFalse(os.path.exists(os.path.join(build, "Makefile")))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
