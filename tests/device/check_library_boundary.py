"""Checks that a program built on the platform's libraries loads the given one and takes the platform's symbols from it, defining none of them itself.

Started by CTest as: check_library_boundary.py READELF NM PROGRAM LIBRARY
"""
import subprocess
import sys

# Calls the program makes into the platform, each of which must come from the library.
CALLED = [
    "_ZN9SensorHal14createInstanceEv",               # SensorHal::createInstance()
    "_ZN7android6NSShot16Ormix_facebeautyC1EPKcji",  # the face-beauty shot's constructor
    "__xlog_buf_printf",
]


def output(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def dynamic_entries(readelf, path, tag):
    """The values of one tag of the file's dynamic section, as in "(NEEDED) ... [libc.so.6]"."""
    return [line.split("[", 1)[1].rsplit("]", 1)[0]
            for line in output(readelf, "-d", "-W", path).splitlines() if "(%s)" % tag in line]


def symbols(nm, *args):
    """Names that nm lists, without their version ("puts@GLIBC_2.4")."""
    return {line.split()[0].split("@", 1)[0]
            for line in output(nm, "--format=posix", *args).splitlines() if line.strip()}


def main():
    readelf, nm, program, library = sys.argv[1:5]
    soname = dynamic_entries(readelf, library, "SONAME")
    needed = dynamic_entries(readelf, program, "NEEDED")
    exports = symbols(nm, "-D", "--defined-only", library)
    taken = symbols(nm, "-D", "--undefined-only", program)
    defined = symbols(nm, "--defined-only", program) | symbols(nm, "-D", "--defined-only", program)

    failures = []
    if len(soname) != 1 or soname[0] not in needed:
        failures.append("the program does not load the library: NEEDED %s, SONAME %s"
                        % (needed, soname))
    for name in CALLED:
        if name not in exports:
            failures.append("the library does not export %s" % name)
        elif name not in taken:
            failures.append("the program does not take %s from a library" % name)
    for name in sorted(exports & defined):
        failures.append("the program defines the platform's %s itself" % name)
    for failure in failures:
        print(failure)
    print("%s: NEEDED %s; %d platform symbols exported, %d defined by the program"
          % (program, " ".join(needed), len(exports), len(exports & defined)))
    sys.exit(1 if failures else 0)


main()
