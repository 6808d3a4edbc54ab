#!/usr/bin/env python3
"""Checks the model of the stdout hand-over (handover.pml) with SPIN: every state of the
faithful model, which must hold every property, and each slip switched on, for which SPIN must
find a counterexample, naming the property it breaks; a search that pan cuts short fails. Exits
0 when all is so, 1 otherwise, and 77 (skipped) when spin or a C compiler is missing.

Usage: check_model.py [--jobs N] [--only NAME]... [MODEL]
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# What each failed check in the model means, by the line with which pan reports it.
INSIDE_A_PIECE = "the signal's line lands inside a piece"
INSIDE_THE_LINE = "the console's bytes land inside the signal's line"
LINE_TWICE = "the signal's line is written twice"
PROMPT_AFTER = "a held prompt is written after the signal's line"
TAKEN_TWICE = "stdout is taken while it is already held"
BYTES_NOT_OUT = "the console's bytes are not all out at the end"
LINE_NOT_OUT = "a line handed over is not out at the end"
WAITS_FOR_INPUT = "the console waits for input for good once the stop is raised"
TEXT_LATE = "the signal's line is written before its text is stored"
HELD_PROMPT_WRITTEN = "a prompt held when the line came is written"
BYTES_LEFT_OUT = "bytes other than a prompt's are left out"
LARGE_NOT_OUT = "bytes of a piece larger than the buffer are not all out at the end"
LINE_KEPT = "the handler that wins the stop flag keeps its line"
NOT_AT_REST = ("at rest, the process has not ended, the console does not wait for input, and "
               "SIGUSR1 did not stop it")
WAITS = "a thread waits for good for one that is done"
PAST_THE_END = "a byte is stored past the buffer's end"
PROPERTIES = [
    (r"assertion violated\s+!\(piece_open\)", INSIDE_A_PIECE),
    (r"assertion violated\s+!\(line_open\)", INSIDE_THE_LINE),
    (r"assertion violated\s+\(line_starts==0\)", LINE_TWICE),
    (r"assertion violated\s+!\(\(buf_prompt\[scratch\]&&\(line_starts>0\)\)\)", PROMPT_AFTER),
    (r"assertion violated\s+\(state==3\)", TAKEN_TWICE),
    (r"assertion violated\s+\(stdout_gone\|\|\(used==0\)\)", BYTES_NOT_OUT),
    (r"assertion violated\s+.*line_handed.*line_kept.*line_done", LINE_NOT_OUT),
    (r"assertion violated\s+!\(\(console_polling&&stop_flag\)\)", WAITS_FOR_INPUT),
    (r"assertion violated\s+\(rem==2\)", TEXT_LATE),
    (r"assertion violated\s+\(scratch<doomed_at\)", HELD_PROMPT_WRITTEN),
    (r"assertion violated\s+\(stdout_gone\|\|\(owed==0\)\)", BYTES_LEFT_OUT),
    (r"assertion violated\s+\(stdout_gone\|\|\(owed_large==0\)\)", LARGE_NOT_OUT),
    (r"assertion violated\s+line_handed \(", LINE_KEPT),
    (r"assertion violated\s+\(\(process_ended\|\|console_polling\)\|\|console_stopped\)",
     NOT_AT_REST),
    (r"invalid end state", WAITS),
    (r"invalid array index", PAST_THE_END),
]

# The faithful model at three buffer sizes: 3 bytes, where a line and the prompt fit but not
# both; 4, where a line and the prompt, or a prompt and its reply, fit together; and 1, which
# every piece is larger than; and without the wake-up pipe. Then each slip, with the
# properties of which SPIN must find one broken (which one it meets first depends on its
# search order); those that only two pieces in the buffer show run at 4 bytes.
FAITHFUL = [
    ("faithful", [], None),
    ("faithful, buffer of 4 bytes", ["-DBUF=4"], None),
    ("faithful, buffer of 1 byte", ["-DBUF=1"], None),
    ("faithful, no wake-up pipe", ["-DNO_WAKE_PIPE"], None),
]
SLIPS = [
    ("console not waiting", ["-DSLIP_CONSOLE_NOT_WAITING"],
     {INSIDE_A_PIECE, INSIDE_THE_LINE, LINE_NOT_OUT}),
    ("handler not claiming", ["-DSLIP_HANDLER_NOT_CLAIMING"], {INSIDE_A_PIECE, INSIDE_THE_LINE}),
    ("first piece not holding", ["-DSLIP_FIRST_PIECE_NOT_HOLDING"],
     {INSIDE_A_PIECE, INSIDE_THE_LINE, PROMPT_AFTER}),
    ("held prompt kept", ["-DSLIP_PROMPT_KEPT"], {PROMPT_AFTER, HELD_PROMPT_WRITTEN}),
    ("no futex wake", ["-DSLIP_NO_FUTEX_WAKE"], {WAITS, NOT_AT_REST}),
    ("final wait removed", ["-DSLIP_NO_FINAL_WAIT"], {LINE_NOT_OUT}),
    ("no wake byte", ["-DSLIP_NO_WAKE_BYTE"], {WAITS_FOR_INPUT}),
    ("no wake-up pipe, poll unbounded", ["-DNO_WAKE_PIPE", "-DSLIP_UNBOUNDED_POLL"],
     {WAITS_FOR_INPUT}),
    ("one strong compare-and-swap, no retry", ["-DSLIP_NO_CAS_RETRY"], {LINE_KEPT}),
    ("text stored after the exchange", ["-DSLIP_TEXT_AFTER_EXCHANGE"], {TEXT_LATE, LINE_NOT_OUT}),
    ("reply reset removed", ["-DBUF=4", "-DSLIP_NO_REPLY_RESET"], {BYTES_LEFT_OUT}),
    ("used = 0 in write_buffer", ["-DBUF=4", "-DSLIP_USED_ZERO"], {BYTES_LEFT_OUT}),
    ("stop flag by a load and a store", ["-DSLIP_STOP_LOAD_STORE"],
     {LINE_TWICE, INSIDE_A_PIECE, INSIDE_THE_LINE}),
    ("cli_active kept at the end of input", ["-DSLIP_NO_END_OF_INPUT_EXIT"], {NOT_AT_REST}),
    ("cli_active kept at the end of input once stopped", ["-DSLIP_END_OF_INPUT_UNLESS_STOP"],
     {NOT_AT_REST}),
    ("any large piece left out after the line", ["-DSLIP_LARGE_PIECE_DROPPED"], {LARGE_NOT_OUT}),
]

# Exhaustive: no bitstate; states stored compressed (COLLAPSE). The search depth and the
# memory bound are far above what the model needs; running into either fails the check. The
# faithful model's search, which visits every state, is built optimised; a slip's, which
# stops at its first counterexample, is built at once.
PAN_CFLAGS = ["-DSAFETY", "-DCOLLAPSE", "-DMEMLIM=4096"]
PAN_ARGS = ["-m20000", "-w24"]

# What pan prints when it stops a search short of its end, and what that means. "Search not
# completed" alone is also printed when it stops at a counterexample.
CUT_SHORT = [
    ("reached -DMEMLIM bound", "pan reached its memory bound (-DMEMLIM)"),
    ("out of memory", "pan ran out of memory"),
    ("max search depth too small", "pan reached its depth bound (-m)"),
]
NOT_COMPLETED = "Warning: Search not completed"


def property_broken(output):
    """The property that pan's output names as broken, or None."""
    report = re.search(r"^pan:1: (.*)$", output, re.MULTILINE)
    if report is None:
        return None
    for pattern, meaning in PROPERTIES:
        if re.search(pattern, report.group(1)):
            return meaning
    return f"an error not known here ({report.group(1)})"


def cut_short(output, errors):
    """Why pan did not search every state it had to, or None: a bound, or a search that it
    left unfinished with no counterexample to show for it."""
    for marker, meaning in CUT_SHORT:
        if marker in output:
            return meaning
    if NOT_COMPLETED in output and errors == 0:
        return "pan did not complete the search"
    return None


def check(model, name, flags, expected):
    """Runs spin -a, the C compiler and pan for one case; returns (passed, report lines)."""
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="model-") as work:
        shutil.copy(model, os.path.join(work, "handover.pml"))
        steps = [
            ["spin", "-a"] + flags + ["handover.pml"],
            [os.environ.get("CC", "cc"), "-O2" if expected is None else "-O0"] + PAN_CFLAGS
            + ["-o", "pan", "pan.c"],
            ["./pan"] + PAN_ARGS,
        ]
        for command in steps:
            run = subprocess.run(command, cwd=work, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
            if run.returncode != 0 and command[0] != "./pan":
                return False, [f"{name}: {' '.join(command)} failed:", run.stdout]
        output = run.stdout
        seconds = time.monotonic() - started
        stored = re.search(r"(\d+) states, stored", output)
        errors = re.search(r"errors: (\d+)", output)
        if errors is None or stored is None:
            return False, [f"{name}: pan did not finish:", output]
        states = f"{int(stored.group(1)):,} states, {seconds:.0f} s"
        short = cut_short(output, int(errors.group(1)))
        if short is not None:
            return False, [f"{name}: the search was cut short: {short} ({states}):", output]
        broken = property_broken(output)
        if expected is None:
            if errors.group(1) == "0":
                return True, [f"{name}: no error, every state searched ({states})"]
            # The counterexample's steps, the last of them, for whoever mends the model.
            trail = subprocess.run(["spin", "-t", "-p", "-g"] + flags + ["handover.pml"],
                                   cwd=work, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True).stdout
            steps_shown = "\n".join(trail.splitlines()[-120:])
            return False, [f"{name}: {broken} ({states}):", output,
                           "The counterexample's last steps (spin -t -p -g):", steps_shown]
    if errors.group(1) == "0":
        return False, [f"{name}: SPIN found no counterexample, expected one of: "
                       f"{sorted(expected)} ({states})"]
    if broken not in expected:
        return False, [f"{name}: SPIN found: {broken}; expected one of: {sorted(expected)}",
                       output]
    return True, [f"{name}: counterexample found: {broken} ({states})"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("model", nargs="?", default=os.path.join(HERE, "handover.pml"))
    level = os.environ.get("CTEST_PARALLEL_LEVEL", "")
    cores = int(level) if level.isdigit() and int(level) > 0 else len(os.sched_getaffinity(0))
    parser.add_argument("--jobs", type=int, default=cores,
                        help="pan runs side by side (default: CTEST_PARALLEL_LEVEL, else the cores)")
    parser.add_argument("--only", action="append", default=[],
                        help="run only the case of this name (again for more)")
    args = parser.parse_args()

    if shutil.which("spin") is None:
        print("spin is not installed (scripts/test.sh --install-only model installs it)")
        return 77
    compiler = os.environ.get("CC", "cc")
    if shutil.which(compiler) is None:
        print(f"no C compiler ({compiler}) to build SPIN's verifier: install gcc or set CC")
        return 77

    cases = FAITHFUL + SLIPS
    if args.only:
        cases = [case for case in cases if case[0] in args.only]
        if len(cases) != len(args.only):
            print(f"unknown case among {args.only}; cases: {[c[0] for c in FAITHFUL + SLIPS]}")
            return 1
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(check, args.model, *case) for case in cases]
        for future in futures:
            passed, report = future.result()
            failed += not passed
            print(("" if passed else "FAILED ") + "\n".join(report), flush=True)
    print(f"{len(cases) - failed} of {len(cases)} checks as expected")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
