"""How the program is started: natively, under an emulator (qemu-user) or under Valgrind. Each
way is a launcher, which says the command that runs a built program and how to preload a
library into it; tests ask the launcher, never the command line, which way is in use.

Knobs:
  ASAN_OPTIONS  kept, with the preloaded library let in ahead of AddressSanitizer's runtime

The runner hands configure() the programs and the launcher's command (EMULATOR... of
test_FILE.py's command line): none is native, one whose program is valgrind is Valgrind, any
other an emulator.
"""
import os

__unittest = True


class Native:
    """The program run as it is."""
    name = "native"

    def __init__(self, prefix):
        self.prefix = list(prefix)

    def command(self, program):
        """The command that runs program (a path)."""
        return self.prefix + [program]

    def preload(self, env, library):
        """env with library preloaded into the program."""
        env["LD_PRELOAD"] = library
        # AddressSanitizer's runtime otherwise refuses a library loaded ahead of it.
        env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        return env


class Emulator(Native):
    """Another machine's program run under qemu-user, which reads the program's own variables
    from QEMU_SET_ENV: the library, built for the target, is the emulated program's to load."""
    name = "emulator"

    def preload(self, env, library):
        env["QEMU_SET_ENV"] = "LD_PRELOAD=" + library
        return env


class Valgrind(Native):
    """The program run under Valgrind, whose own launchers load the library too and are told
    to leave its settings in place for the program."""
    name = "valgrind"

    def preload(self, env, library):
        env = super().preload(env, library)
        env["FBSHOT_WRITE_SHIM_KEEP"] = "1"
        return env


LAUNCHER = Native([])
PROGRAM_PATH = ""
NO_THREAD_PATH = ""


def configure(program, no_thread_program, prefix):
    """Chooses the launcher for prefix (the command in front of each program) and keeps the
    two programs' paths."""
    global LAUNCHER, PROGRAM_PATH, NO_THREAD_PATH
    if any(os.path.basename(part) == "valgrind" for part in prefix):
        LAUNCHER = Valgrind(prefix)
    elif prefix:
        LAUNCHER = Emulator(prefix)
    else:
        LAUNCHER = Native(prefix)
    PROGRAM_PATH, NO_THREAD_PATH = program, no_thread_program


def command(no_thread=False):
    """The command that runs the program, or its twin whose console thread cannot be made."""
    return LAUNCHER.command(NO_THREAD_PATH if no_thread else PROGRAM_PATH)


def arguments():
    """The programs and launcher's command as test_FILE.py's command line takes them."""
    return [PROGRAM_PATH, NO_THREAD_PATH] + LAUNCHER.prefix


def under_emulator():
    """True when the program runs as another machine's code under an emulator."""
    return isinstance(LAUNCHER, Emulator)


def under_valgrind():
    return isinstance(LAUNCHER, Valgrind)
