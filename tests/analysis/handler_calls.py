"""Lists every call that the program's signal handlers can reach in the built program, and fails
on any that is not async-signal-safe.

Usage: handler_calls.py [--objdump OBJDUMP] [--clang-target TRIPLE] PROGRAM BUILD, from the
repository's root (where it names the program's own sources by their names alone).

The handlers are read from the program's sources as the compiler reads them: libclang parses
each translation unit linked into the program as BUILD's compile_commands.json compiles it
(model/fingerprints.py's program_sources), for TRIPLE in a cross build. A handler is each
function given to a struct sigaction's sa_handler or sa_sigaction, by assignment or in the
struct's initialiser, or to signal() (INSTALLERS). Anything there that is not a function's name
(a variable of a function pointer, a call, a lambda) fails, as does a function of a handler's
type (void(int), or void(int, siginfo_t*, void*)) whose address is taken anywhere else, and a
function's address in an explicit cast: the check could not tell where they end up. No handler
found fails too.

It then reads the program's object code (OBJDUMP -d -l of the linked executable, built with -g;
x86-64's or 32-bit ARM's) and follows, from each handler, each direct call and tail jump into
the program's own functions. A call through the PLT is a call of the C library, named by its
symbol. Each must be on POSIX.1-2017's list of async-signal-safe functions (POSIX_SAFE), or one
of those that docs/analysis.md shows safe: errno's location (ERRNO_LOCATION) and syscall(2)
where each syscall() at its source line is a futex wake as libclang reads it: its first argument
spelt SYS_futex, its third (the operation) spelt FUTEX_WAKE_PRIVATE alone and of the futex
wake's value, and none of those names defined by the project (FUTEX_CALL). memcpy and memset are
on POSIX's list; lock-free atomics are instructions, and a call of libatomic's __atomic_* fails.
An indirect call or jump, which the check cannot follow, fails too, but for a switch's jump
table (an indirect jump just after a bound check on x86-64, BOUND_CHECKS; tbb and tbh on ARM).
The status is 1 on a failure, 77 where OBJDUMP is not installed.
"""
import argparse
import ctypes
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "model"))
import fingerprints  # noqa: E402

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

# What installs a handler: the fields of struct sigaction, and the C library's calls that take
# one as their second argument.
HANDLER_FIELDS = {"sa_handler", "sa_sigaction"}
INSTALLERS = {"signal", "sigset", "bsd_signal", "sysv_signal", "__sysv_signal"}
# The futex wake, as its call must spell it, and its operation's value (Linux's ABI:
# FUTEX_WAKE 1 | FUTEX_PRIVATE_FLAG 128). The project may define none of these names.
FUTEX_CALL = ("SYS_futex", "FUTEX_WAKE_PRIVATE")
FUTEX_WAKE_PRIVATE = 129
FUTEX_NAMES = {"syscall", "SYS_futex", "__NR_futex", "FUTEX_WAKE_PRIVATE", "FUTEX_WAKE",
               "FUTEX_PRIVATE_FLAG"}
CASTS = {"CSTYLE_CAST_EXPR", "CXX_REINTERPRET_CAST_EXPR", "CXX_FUNCTIONAL_CAST_EXPR"}
FUNCTION_DECLS = {"FUNCTION_DECL", "CXX_METHOD", "FUNCTION_TEMPLATE"}

# An indirect jump that an unsigned bound check comes just before (the compiler's jump table
# of a switch, whose default the check goes to) stays in its function.
BOUND_CHECKS = {"ja", "jae", "jb", "jbe"}
BOUND_WINDOW = 8
# ARM's branches, with a condition and a width of their own: bl and blx call, b and bx jump.
ARM_BRANCH = re.compile(r"^(blx|bl|bx|b)(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?"
                        r"(\.[nw])?$")
# ARM's returns: the link register, or the return address off the stack, into pc.
ARM_RETURN = re.compile(r"^(pc, (lr|\[sp\], #4)|(sp!?, )?\{[^}]*\bpc\})$")

FUNCTION = re.compile(r"^([0-9a-f]+) <(.+)>:$")
PLACE = re.compile(r"^(/.*):(\d+)(?: \(discriminator \d+\))?$")
INSTRUCTION = re.compile(r"^\s+[0-9a-f]+:\s+(?:notrack\s+|bnd\s+)?([\w.]+)\s*(.*)$")
TARGET = re.compile(r"^[0-9a-f]+ <([^+>]+)(\+0x[0-9a-f]+)?>$")


class Sources:
    """What the program's sources say: the handlers they install, {mangled name: (name,
    where)}; each syscall() by its place, {(path, line): [None for a futex wake, else why
    not]}; and the failures."""

    def __init__(self):
        self.handlers, self.syscalls, self.failures = {}, {}, []


def evaluate(cursor):
    """The integer value of a constant expression, or None."""
    lib = fingerprints.cindex.conf.lib
    lib.clang_Cursor_Evaluate.argtypes = [fingerprints.cindex.Cursor]
    lib.clang_Cursor_Evaluate.restype = ctypes.c_void_p
    lib.clang_EvalResult_getKind.argtypes = [ctypes.c_void_p]
    lib.clang_EvalResult_getKind.restype = ctypes.c_int
    lib.clang_EvalResult_getAsLongLong.argtypes = [ctypes.c_void_p]
    lib.clang_EvalResult_getAsLongLong.restype = ctypes.c_longlong
    lib.clang_EvalResult_dispose.argtypes = [ctypes.c_void_p]
    result = lib.clang_Cursor_Evaluate(cursor)
    if not result:
        return None
    value = lib.clang_EvalResult_getAsLongLong(result) \
        if lib.clang_EvalResult_getKind(result) == 1 else None  # CXEval_Int
    lib.clang_EvalResult_dispose(result)
    return value


def arguments_spelt(call):
    """The tokens of each argument of a call, as its source spells them (before macros), or
    None where the call is not spelt out where it stands."""
    tokens = [t.spelling for t in call.get_tokens()]
    if "(" not in tokens or tokens[-1] != ")":
        return None
    args, depth, current = [], 0, []
    for token in tokens[tokens.index("(") + 1:-1]:
        if token in ("(", "[", "{"):
            depth += 1
        elif token in (")", "]", "}"):
            depth -= 1
        if token == "," and depth == 0:
            args.append(current)
            current = []
        else:
            current.append(token)
    return args + [current] if current or args else args


def handler_type(function):
    """True for a function that could be a handler: void(int) or void(int, siginfo_t*, void*)."""
    kind = fingerprints.cindex.TypeKind
    type_ = function.type.get_canonical()
    if type_.kind != kind.FUNCTIONPROTO or type_.get_result().kind != kind.VOID:
        return False
    params = list(type_.argument_types())
    return len(params) in (1, 3) and params[0].kind == kind.INT


def function_pointer(type_):
    return "(*" in type_.get_canonical().spelling


def read_unit(job, target, sources):
    path, directory, args = job
    cindex = fingerprints.cindex
    where = fingerprints.where
    os.chdir(directory)
    unit = cindex.Index.create().parse(
        path, args=args + ["-w"] + (["--target=" + target] if target else []),
        options=cindex.TranslationUnit.PARSE_DETAILED_PROCESSING_RECORD)
    for diagnostic in unit.diagnostics:
        if diagnostic.severity >= cindex.Diagnostic.Error:
            sources.failures.append("%s: libclang cannot compile it: %s" % (
                fingerprints.relative(path), diagnostic))
    tops = [c for c in unit.cursor.get_children()
            if c.location.file and fingerprints.own(c.location.file.name)]
    for cursor in tops:
        if cursor.kind.name == "MACRO_DEFINITION" and cursor.spelling in FUTEX_NAMES:
            sources.failures.append("%s: the project defines %s, which the futex wake's check "
                                    "reads as the system's" % (where(cursor), cursor.spelling))

    def installed(value, how):
        """Records the functions that value, given to a handler's place, names."""
        kind = value.kind.name
        if kind == "DECL_REF_EXPR" and value.referenced is not None \
                and value.referenced.kind.name in FUNCTION_DECLS:
            function = value.referenced
            sources.handlers.setdefault(function.mangled_name, (
                fingerprints.qualified(function), where(value)))
            return
        if kind in ("CALL_EXPR", "LAMBDA_EXPR") or kind.endswith("REF_EXPR") and \
                value.referenced is not None and function_pointer(value.referenced.type):
            sources.failures.append(
                "%s: %s is given %s, which is no function's name: the check cannot tell which "
                "function it installs" % (where(value), how,
                                          " ".join(t.spelling for t in value.get_tokens())
                                          or kind))
            return
        for child in value.get_children():
            installed(child, how)

    def visit(cursor, role):
        kind = cursor.kind.name
        children = list(cursor.get_children())
        if kind == "CALL_EXPR":
            called = cursor.referenced
            from_system = called is not None and called.location.file is not None and \
                not fingerprints.own(called.location.file.name)
            if from_system and cursor.spelling in INSTALLERS:
                given = list(cursor.get_arguments())
                if len(given) >= 2:
                    installed(given[1], cursor.spelling + "()")
                    children = [c for c in children if c != given[1]]
            if from_system and cursor.spelling == "syscall":
                sources.syscalls.setdefault(
                    (os.path.realpath(cursor.location.file.name), cursor.location.line),
                    []).append(futex_wake(cursor))
            if children:
                visit(children[0], "callee")
            for child in children[1:]:
                visit(child, None)
            return
        if kind == "BINARY_OPERATOR" and len(children) == 2 and \
                children[0].kind.name == "MEMBER_REF_EXPR" and \
                children[0].spelling in HANDLER_FIELDS:
            tokens = [t.spelling for t in cursor.get_tokens()]
            left = len(list(children[0].get_tokens()))
            if left < len(tokens) and tokens[left] == "=":
                installed(children[1], children[0].spelling)
                visit(children[0], None)
                return
        declared = cursor.type.get_canonical().get_declaration()
        if kind == "INIT_LIST_EXPR" and declared.kind.name == "STRUCT_DECL" and \
                declared.spelling == "sigaction":
            installed(cursor, "struct sigaction's initialiser")
            return
        if kind == "DECL_REF_EXPR" and cursor.referenced is not None and \
                cursor.referenced.kind.name in FUNCTION_DECLS and role != "callee":
            function = cursor.referenced
            if role == "cast":
                sources.failures.append(
                    "%s: %s's address in an explicit cast: the check cannot tell whether it "
                    "becomes a signal handler" % (where(cursor), function.spelling))
            elif handler_type(function):
                sources.failures.append(
                    "%s: %s, of a signal handler's type, has its address taken other than as "
                    "sa_handler, sa_sigaction or signal()'s handler: the check cannot tell "
                    "whether it becomes one" % (where(cursor), function.spelling))
        for child in children:
            visit(child, "cast" if kind in CASTS or role == "cast" else
                  role if kind in ("UNEXPOSED_EXPR", "PAREN_EXPR") else None)

    def futex_wake(call):
        """None for a futex wake spelt as FUTEX_CALL, else why the call is not one."""
        spelt = arguments_spelt(call)
        given = list(call.get_arguments())
        if spelt is None or len(spelt) < 3 or len(given) < 3:
            return "a syscall() not spelt out where it stands"
        if spelt[0] != [FUTEX_CALL[0]] or spelt[2] != [FUTEX_CALL[1]]:
            return "syscall(%s, _, %s, ...), not syscall(%s, _, %s, ...)" % (
                " ".join(spelt[0]), " ".join(spelt[2]), FUTEX_CALL[0], FUTEX_CALL[1])
        if evaluate(given[2]) != FUTEX_WAKE_PRIVATE:
            return "its %s is not the futex wake's %d" % (FUTEX_CALL[1], FUTEX_WAKE_PRIVATE)
        return None

    for cursor in tops:
        visit(cursor, None)


def read_sources(build, target):
    fingerprints.load_clang()
    sources = Sources()
    here = os.getcwd()
    try:
        for job in fingerprints.program_sources(build):
            read_unit(job, target, sources)
    finally:
        os.chdir(here)
    return sources


def arm_call(mnemonic, operand, target):
    """(kind, target) of an ARM instruction that leaves its place, None for a return or an
    instruction that does not."""
    branch = ARM_BRANCH.match(mnemonic)
    if branch:
        if target:
            return ("call" if branch.group(1) in ("bl", "blx") else "jump"), target.group(1)
        if branch.group(1) == "bx" and operand == "lr":
            return None
        return "indirect", operand
    if mnemonic in ("cbz", "cbnz"):
        found = TARGET.match(operand.split(",", 1)[-1].strip())
        return ("jump", found.group(1)) if found else ("indirect", operand)
    if mnemonic.startswith(("tbb", "tbh")):
        return None  # a switch's table of offsets, within the function
    if ARM_RETURN.match(operand) and mnemonic.startswith(("pop", "ldm", "ldr", "mov")):
        return None
    if re.match(r"^(pc\b|.*\{[^}]*\bpc\})", operand):
        return "indirect", "%s %s" % (mnemonic, operand)
    return None


def read_calls(objdump, program):
    """{function: [(kind, target, file, line)]} of the program's object code, kind "call",
    "jump" (a tail jump into another function) or "indirect"."""
    listing = subprocess.run([objdump, "-d", "-l", "--no-show-raw-insn", program],
                             capture_output=True, text=True, check=True).stdout
    arm = "file format elf32-littlearm" in listing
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
        operand = re.split(r"\s@\s" if arm else "#", operand)[0].strip()
        target = TARGET.match(operand)
        if arm:
            call = arm_call(mnemonic, operand, target)
            if call is None:
                continue
            kind, name = call
            if kind == "indirect" or kind == "call" or name != function:
                calls[function].append((kind, name, place[0], place[1]))
            continue
        recent = (recent + [mnemonic])[-BOUND_WINDOW:]
        if not mnemonic.startswith(("call", "jmp")):
            continue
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


def verdict(kind, target, path, line, syscalls):
    """Why a call is not safe in a handler, or None when it is."""
    if kind == "indirect":
        return "an indirect call or jump (%s), which this check cannot follow" % target
    name = target[:-len("@plt")]
    if name in POSIX_SAFE or name in ERRNO_LOCATION:
        return None
    if name == "syscall":
        found = syscalls.get((os.path.realpath(path), line))
        if not found:
            return "syscall(2) at a line where the sources have no futex wake"
        faults = [f for f in found if f is not None]
        return "syscall(2) that is no futex wake: " + "; ".join(faults) if faults else None
    return "not async-signal-safe"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--clang-target", default="")
    parser.add_argument("program")
    parser.add_argument("build")
    options = parser.parse_args()
    if shutil.which(options.objdump) is None:
        print("%s is not installed (binutils, which the compiler needs, has it)" %
              options.objdump)
        sys.exit(77)
    sources = read_sources(options.build, options.clang_target)
    calls = read_calls(options.objdump, options.program)
    if not any(path != "?" for entries in calls.values() for _, _, path, _ in entries):
        print("%s has no line information: build it with -g" % options.program)
        sys.exit(1)
    failures = list(sources.failures)
    if not sources.handlers and not failures:
        failures.append("no function is installed as a signal handler in the program's "
                        "sources, where the check expects sigusr1_handler at least")
    starts = []
    for mangled, (name, where) in sorted(sources.handlers.items()):
        print("%s is installed as a signal handler at %s" % (name, where))
        if mangled in calls:
            starts.append(mangled)
        else:
            failures.append("%s, installed as a signal handler at %s, is not in %s's object "
                            "code as %s" % (name, where, options.program, mangled))
    reached, pending = [], list(starts)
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
    for function in reached:
        print("%s calls:" % names[function])
        for kind, target, path, line in calls[function]:
            folder = os.path.realpath(os.path.dirname(path))
            where = "%s:%d" % (os.path.basename(path) if folder == program_dir
                               else os.path.relpath(path), line)
            if target.endswith("@plt") or kind == "indirect":
                why = verdict(kind, target, path, line, sources.syscalls)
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
    print("%d functions reached from %s; %s" % (
        len(reached), ", ".join(names[s] for s in starts) or "no handler",
        "%d failures" % len(failures) if failures else "every call is async-signal-safe"))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
