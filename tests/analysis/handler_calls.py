"""Lists every call that the SIGUSR1 handler can reach in the built program, and fails on any
that is not async-signal-safe.

Usage: handler_calls.py PROGRAM, from the repository's root (where it names the program's own
sources by their names alone).

It reads the program's object code (objdump -d -l of the linked executable, built with -g) and
follows, from sigusr1_handler, each direct call and tail jump into the program's own
functions. A call through the PLT is a call of the C library, named by its symbol. Each must be
on POSIX.1-2017's list of async-signal-safe functions (POSIX_SAFE), or one of those that
docs/analysis.md shows safe: errno's location (ERRNO_LOCATION) and syscall(2) at a line of the
program's sources that makes a futex wake (FUTEX_WAKE). memcpy and memset are on POSIX's list;
lock-free atomics are instructions, and a call of libatomic's __atomic_* fails. An indirect
call or jump, which the check cannot follow, fails too, but for a switch's jump table (an
indirect jump just after a bound check, BOUND_CHECKS). The object code is x86-64's, of the
native builds. The status is 1 on a failure, 77 where
objdump is not installed.
"""
import os
import re
import shutil
import subprocess
import sys

HANDLER = "_Z15sigusr1_handleri"
PROGRAM_DIR = "hardware/camera/hal/adapter/Scenario/Shot/FBShot/TestFBShot"
POSIX_SAFE = set("""
_Exit _exit abort accept access aio_error aio_return aio_suspend alarm bind cfgetispeed
cfgetospeed cfsetispeed cfsetospeed chdir chmod chown clock_gettime close connect creat dup dup2
execl execle execv execve faccessat fchdir fchmod fchmodat fchown fchownat fcntl fdatasync
fexecve ffs fork fstat fstatat fsync ftruncate futimens getegid geteuid getgid getgroups
getpeername getpgrp getpid getppid getsockname getsockopt getuid htonl htons kill link linkat
listen longjmp lseek lstat memccpy memchr memcmp memcpy memmove memset mkdir mkdirat mkfifo
mkfifoat mknod mknodat ntohl ntohs open openat pause pipe poll posix_trace_event pselect
pthread_kill pthread_self pthread_sigmask raise read readlink readlinkat recv recvfrom recvmsg
rename renameat rmdir select sem_post send sendmsg sendto setgid setpgid setsid setsockopt
setuid shutdown sigaction sigaddset sigdelset sigemptyset sigfillset sigismember siglongjmp
signal sigpause sigpending sigprocmask sigqueue sigset sigsuspend sleep sockatmark socket
socketpair stat stpcpy stpncpy strcat strchr strcmp strcpy strcspn strlen strncat strncmp
strncpy strnlen strpbrk strrchr strspn strstr strtok_r symlink symlinkat tcdrain tcflow
tcflush tcgetattr tcgetpgrp tcsendbreak tcsetattr tcsetpgrp time timer_getoverrun
timer_gettime timer_settime times umask uname unlink unlinkat utime utimensat utimes wait
waitpid wcpcpy wcpncpy wcscat wcschr wcscmp wcscpy wcscspn wcslen wcsncat wcsncmp wcsncpy
wcsnlen wcspbrk wcsrchr wcsspn wcsstr wcstok wmemchr wmemcmp wmemcpy wmemmove wmemset write
""".split())
# glibc's and bionic's function that returns the calling thread's errno.
ERRNO_LOCATION = {"__errno_location", "__errno"}
# The statement, from the call's line to its ";", of a syscall(2) that docs/analysis.md shows safe.
FUTEX_WAKE = re.compile(r"\bsyscall\(\s*SYS_futex\s*,[^;]*\bFUTEX_WAKE_PRIVATE\b")

# An indirect jump that an unsigned bound check comes just before (the compiler's jump table
# of a switch, whose default the check goes to) stays in its function.
BOUND_CHECKS = {"ja", "jae", "jb", "jbe"}
BOUND_WINDOW = 8

FUNCTION = re.compile(r"^([0-9a-f]+) <(.+)>:$")
PLACE = re.compile(r"^(/.*):(\d+)(?: \(discriminator \d+\))?$")
INSTRUCTION = re.compile(r"^\s+[0-9a-f]+:\s+(?:notrack\s+|bnd\s+)?(\w+)\s*(.*)$")
TARGET = re.compile(r"^[0-9a-f]+ <([^+>]+)(\+0x[0-9a-f]+)?>$")


def read_calls(program):
    """{function: [(kind, target, file, line)]} of the program's object code, kind "call",
    "jump" (a tail jump into another function) or "indirect"."""
    listing = subprocess.run(["objdump", "-d", "-l", "--no-show-raw-insn", program],
                             capture_output=True, text=True, check=True).stdout
    calls, function, place, recent = {}, None, ("?", 0), []
    for line in listing.splitlines():
        found = FUNCTION.match(line)
        if found:
            function = found.group(2)
            calls[function] = []
            continue
        found = PLACE.match(line)
        if found:
            place = (found.group(1), int(found.group(2)))
            continue
        found = INSTRUCTION.match(line)
        if not found or function is None:
            continue
        mnemonic, operand = found.groups()
        operand = operand.split("#")[0].strip()
        recent = (recent + [mnemonic])[-BOUND_WINDOW:]
        if not mnemonic.startswith(("call", "jmp")):
            continue
        target = TARGET.match(operand)
        kind = "call" if mnemonic.startswith("call") else "jump"
        if kind == "jump" and operand.startswith("*") and set(recent) & BOUND_CHECKS:
            continue  # a switch's jump table, into the function itself
        if operand.startswith("*") or not target:
            calls[function].append(("indirect", operand, place[0], place[1]))
        elif kind == "call" or target.group(1) != function:
            calls[function].append((kind, target.group(1), place[0], place[1]))
    return calls


def demangled(names):
    """{name: its demangled form}."""
    names = sorted(names)
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True,
                         text=True).stdout.split("\n")
    return dict(zip(names, out)) if len(out) >= len(names) else {n: n for n in names}


def statement(path, line):
    """The text of the source at path from line to the first ";"."""
    try:
        with open(path) as source:
            text = "".join(source.readlines()[line - 1:line + 4])
    except OSError:
        return ""
    return text.split(";", 1)[0]


def verdict(kind, target, path, line):
    """Why a call is not safe in a handler, or None when it is."""
    if kind == "indirect":
        return "an indirect call or jump (%s), which this check cannot follow" % target
    name = target[:-len("@plt")]
    if name in POSIX_SAFE or name in ERRNO_LOCATION:
        return None
    if name == "syscall":
        if FUTEX_WAKE.search(statement(path, line)):
            return None
        return "syscall(2) that is no futex wake (FUTEX_WAKE_PRIVATE) at its line"
    return "not async-signal-safe"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: handler_calls.py PROGRAM")
    if shutil.which("objdump") is None:
        print("objdump is not installed (binutils, which g++ needs, has it)")
        sys.exit(77)
    calls = read_calls(sys.argv[1])
    if HANDLER not in calls:
        print("%s has no function %s" % (sys.argv[1], HANDLER))
        sys.exit(1)
    if not any(path != "?" for entries in calls.values() for _, _, path, _ in entries):
        print("%s has no line information: build it with -g" % sys.argv[1])
        sys.exit(1)
    reached, pending = [], [HANDLER]
    while pending:
        function = pending.pop(0)
        if function in reached:
            continue
        reached.append(function)
        for kind, target, _, _ in calls[function]:
            if kind != "indirect" and not target.endswith("@plt") and target in calls:
                pending.append(target)
    names = demangled(reached + [t for f in reached for _, t, _, _ in calls[f]])
    program_dir = os.path.realpath(PROGRAM_DIR)
    failures = []
    for function in reached:
        print("%s calls:" % names[function])
        for kind, target, path, line in calls[function]:
            folder = os.path.realpath(os.path.dirname(path))
            where = "%s:%d" % (os.path.basename(path) if folder == program_dir
                               else os.path.relpath(path), line)
            if target.endswith("@plt") or kind == "indirect":
                why = verdict(kind, target, path, line)
                shown = names.get(target, target).replace("@plt", "")
                print("  %-40s %s%s" % (shown, where, ", NOT SAFE: " + why if why else ""))
                if why:
                    failures.append("%s calls %s at %s: %s" % (names[function], shown, where, why))
            elif target in calls:
                print("  %-40s %s (followed)" % (names[target], where))
            else:
                failures.append("%s calls %s at %s, which is neither the program's nor the "
                                "C library's" % (names[function], target, where))
    for failure in failures:
        print(failure)
    print("%d functions reached from %s; %s" % (len(reached), names[HANDLER],
          "%d calls not safe in a handler" % len(failures) if failures
          else "every call is async-signal-safe"))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
