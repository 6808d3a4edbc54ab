"""Runs a command and samples how many of the given programs run at once, as it runs.

Usage: count_programs.py PROGRAM... -- COMMAND...

Every 10 ms it counts the processes whose executable (/proc/PID/exe) is one of the PROGRAM
files, so that the same program built elsewhere, by others, does not count. At the end it
prints the peak count, the mean over the samples in which one ran at all, the command's time
and its status, which is also its own, and then, for the peak, how many each parent started.
"""
import os
import subprocess
import sys
import time


def running(programs):
    """The parent process IDs of the processes that run one of programs (real paths) now."""
    parents = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % name) in programs:
                    with open("/proc/%s/stat" % name) as stat:
                        parents.append(int(stat.read().rsplit(")", 1)[1].split()[1]))
            except OSError:
                pass
    return parents


def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid) as line:
            return line.read().replace("\0", " ").strip()
    except OSError:
        return "(gone)"


def main():
    if "--" not in sys.argv[2:]:
        sys.exit("usage: count_programs.py PROGRAM... -- COMMAND...")
    split = sys.argv.index("--")
    programs = {os.path.realpath(path) for path in sys.argv[1:split]}
    started = time.monotonic()
    command = subprocess.Popen(sys.argv[split + 1:])
    peak, busy, at_peak = 0, [], {}
    while command.poll() is None:
        parents = running(programs)
        count = len(parents)
        if count > peak:
            peak = count
            at_peak = {pid: parents.count(pid) for pid in set(parents)}
            at_peak = {command_line(pid): number for pid, number in at_peak.items()}
        if count:
            busy.append(count)
        time.sleep(0.01)
    mean = sum(busy) / len(busy) if busy else 0
    print("peak %d programs at once, mean %.1f while any ran; %.1f s, status %d"
          % (peak, mean, time.monotonic() - started, command.returncode))
    for line, number in sorted(at_peak.items(), key=lambda item: -item[1]):
        print("  at the peak: %d started by %s" % (number, line[-150:]))
    sys.exit(command.returncode)


if __name__ == "__main__":
    main()
