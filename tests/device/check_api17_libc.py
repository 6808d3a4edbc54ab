"""Checks that objects call only what the device's C library had at API level 17: each symbol they leave undefined must be in the API-17 list, the platform's libraries or the rules below.

Started by CTest as: check_api17_libc.py NM SYMBOL_LIST PLATFORM_LIBRARY OBJECT...
Prints each undefined symbol with what accounts for it; exits 1 when one is not accounted for.
"""
import re
import subprocess
import sys

# glibc's spellings of calls that compile to another symbol against Bionic's headers at
# API 17. Each Bionic name must itself be in the list.
BIONIC_SPELLING = {
    "__errno_location": "__errno",  # errno is (*__errno()) in Bionic
    "stdin": "__sF",                # below API 23 the standard streams are &__sF[0..2]
    "stdout": "__sF",
    "stderr": "__sF",
    "signal": "bsd_signal",         # below API 21 signal() is an inline over bsd_signal
    "__getdelim": "getdelim",       # glibc's optimised getline and getdelim call __getdelim
}

# Below API 21 Bionic's <signal.h> defines the sigset calls inline: no symbol is needed.
HEADER_INLINES = {"sigemptyset", "sigfillset", "sigaddset", "sigdelset", "sigismember"}

# C++ names, the C++ ABI and the ARM EABI helpers come from the compiler's runtime, which the
# device build links statically (libc++ with c++_static, libgcc or compiler-rt), not from
# the C library.
RUNTIME_PREFIXES = ("_Z", "__cxa_", "__aeabi_", "__gxx_personality_")

# The C library's own names among them (atexit handlers, thread-local destructors), checked
# against the list like any other C-library call.
LIBC_CXA = {"__cxa_atexit", "__cxa_finalize", "__cxa_thread_atexit_impl", "__cxa_at_quick_exit"}

# Defined by the static linker and the start-up objects.
LINKER_DEFINED = {"_GLOBAL_OFFSET_TABLE_", "__dso_handle"}

# glibc-only spellings from _FORTIFY_SOURCE, 64-bit file offsets or the C99 scanf names.
GLIBC_ONLY = re.compile(r"__\w+_chk|\w+64|__isoc99_\w+")


def symbols(nm, paths, *options):
    out = subprocess.run([nm, "--format=posix", *options, *paths], check=True,
                         capture_output=True, text=True).stdout
    # Lines are "name type [value size]"; "file.o:" lines head each object.
    return {line.split()[0] for line in out.splitlines() if line and not line.endswith(":")}


def verdict(name, listed, platform):
    """What accounts for name, or None; and why it fails when nothing does."""
    if name in platform:
        return "the platform's libraries", None
    if name.startswith("__atomic_"):
        return None, "an __atomic_ call needs libatomic, which the device does not have"
    if name.startswith(RUNTIME_PREFIXES) and name not in LIBC_CXA:
        return "the C++ runtime", None
    if name in LINKER_DEFINED:
        return "the linker", None
    if name in HEADER_INLINES:
        return "an inline in Bionic's header", None
    if name in BIONIC_SPELLING:
        bionic = BIONIC_SPELLING[name]
        if bionic in listed:
            return "the API-17 list as " + bionic, None
        return None, "Bionic's %s is not in the API-17 list" % bionic
    if name in listed:
        return "the API-17 list", None
    if GLIBC_ONLY.fullmatch(name):
        return None, ("glibc's own spelling: build the checked objects without _FORTIFY_SOURCE "
                      "and without _FILE_OFFSET_BITS=64")
    return None, "not in the API-17 list"


def main():
    nm, list_path, platform_library = sys.argv[1:4]
    # CTest hands each target's objects over as one ;-separated argument.
    objects = [path for arg in sys.argv[4:] for path in arg.split(";") if path]
    with open(list_path) as f:
        listed = {line.strip() for line in f if line.strip() and not line.startswith("#")}
    platform = symbols(nm, [platform_library], "-D", "--defined-only")
    needed = (symbols(nm, objects, "--undefined-only")
              - symbols(nm, objects, "--defined-only", "--extern-only"))
    failures = []
    for name in sorted(needed):
        source, problem = verdict(name, listed, platform)
        if problem:
            failures.append(name)
            print("%-32s FAILS: %s" % (name, problem))
        else:
            print("%-32s from %s" % (name, source))
    print("%d undefined symbols in %d objects, %d not available at API 17%s"
          % (len(needed), len(objects), len(failures),
             ": " + " ".join(failures) if failures else ""))
    sys.exit(1 if failures else 0)


main()
