"""Rows: a case as plain data, (name, whole stdin, replies after each prompt, the console's own
platform calls), and what the program must give for one, whatever launcher runs it.

Knobs: none. A row names no stand-in setting and no fault, so that any launcher can run it:
with the stand-ins' trace, its whole stdout, trace, stderr and status are compared; where no
trace can be read, its stdout and status alone.
"""
from .compare import difference
from .expected import session, traced

__unittest = True


def name(row):
    return row[0]


def stdin(row):
    return row[1]


def stdout(row):
    """The whole stdout of the row's run."""
    return session(*row[2])


def trace(row):
    """The whole trace of the row's run."""
    return traced(*row[3])


def mismatch(row, result, with_trace=True):
    """None when result (a program.Result) is what row says, else a short report of the first
    thing that differs: stdout, then the trace (when with_trace), stderr and the status."""
    checks = [("stdout", stdout(row), result.stdout)]
    if with_trace:
        checks += [("trace", trace(row), result.trace), ("stderr", "", result.stderr)]
    checks.append(("status", 0, result.status))
    for what, expected, actual in checks:
        report = difference(expected, actual, what)
        if report is not None:
            # A run cut short (a crash, a signal) shows first as missing output: say so.
            if what != "status" and result.status != 0:
                report += "\nand the program ended with status %d" % result.status
            return report
    return None
