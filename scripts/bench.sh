#!/usr/bin/env bash
# Measures what one cap command costs the release build (CPU time and system calls) beside
# a minimal stdio loop that writes the same bytes at the same points, and the ratio.
#
#   scripts/bench.sh [LINES]     LINES cap lines per run (100000); FBSHOT_BENCH_RUNS runs (5)
#
# Each run pipes the lines in with stdout to /dev/null and the stand-ins silent; the program
# and the loop take turns, and the best run of each counts, as a busy machine only ever adds
# time. With valgrind installed, callgrind's instruction counts follow, which barely vary.
# The machine's cores and load are printed before the runs and after them.
# The lines go in through a pipe, as a console's do, not from a file:
# shellcheck disable=SC2002
set -euo pipefail
cd "$(dirname "$0")/.."

lines=${1:-100000}
runs=${FBSHOT_BENCH_RUNS:-5}
command='cap 1 640 480 1F'
dir=build/bench
case "$lines $runs" in
  *[!0-9\ ]* | 0* | *\ 0* | *\ ) echo "usage: $0 [LINES], both LINES and FBSHOT_BENCH_RUNS counts above 0" >&2; exit 2 ;;
esac

# The release build of the program alone, and the loop built with the same compiler and flags.
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DFBSHOT_TESTS=OFF >/dev/null
cmake --build "$dir" --target test_fbshot >/dev/null
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")
flags=$(sed -n 's/^CMAKE_CXX_FLAGS_RELEASE:[A-Z]*=//p' "$dir/CMakeCache.txt")
# The loop's banner and help screen are the README's, built in as a C string literal, so
# that it reads no file as it runs.
scripts/same-bytes.sh start-literal "$dir/readme_start.inc"
# shellcheck disable=SC2086  # the flags are a list
"$compiler" -std=c++17 $flags -Wall -Wextra -Werror -fno-exceptions -I "$dir" \
  -I hardware/camera/hal/adapter/Scenario/Shot/FBShot/TestFBShot tests/bench/stdio_loop.cpp \
  -o "$dir/stdio_loop"
program=$dir/test_fbshot
loop=$dir/stdio_loop

unset FBSHOT_STUB_TRACE FBSHOT_STUB_NO_SENSOR FBSHOT_STUB_FAULT
input=$dir/input
awk -v n="$lines" -v line="$command" 'BEGIN { for (i = 0; i < n; i++) print line }' >"$input"

# The same bytes for every kind of line, and for the lines measured.
scripts/same-bytes.sh check "$program" "$loop" "$input"
cat "$input" | "$program" >"$dir/program.out"
same_bytes=$(wc -c <"$dir/program.out")

# perf stat when the kernel lets it count (CPU as task-clock, system calls as the
# raw_syscalls:sys_enter tracepoint, both over every thread); otherwise the shell's
# user+system time and strace -c -f, which slows the run it counts, so that run is apart.
if perf stat -x, -e task-clock,raw_syscalls:sys_enter -o /dev/null true 2>/dev/null; then
  how="CPU: perf stat task-clock; system calls: perf stat raw_syscalls:sys_enter"
  measure() {  # prints CPU milliseconds and system calls of one run of $1
    cat "$input" | perf stat -x, -e task-clock,raw_syscalls:sys_enter -o "$dir/stat" \
      "$1" >/dev/null
    awk -F, '$3 == "task-clock" { ms = $1 } $3 == "raw_syscalls:sys_enter" { n = $1 }
             END { print ms, n }' "$dir/stat"
  }
elif command -v strace >/dev/null; then
  how="CPU: user+system time of the shell's time; system calls: strace -c -f, in a run of their own"
  measure() {
    local TIMEFORMAT='%3U %3S' cpu calls
    cpu=$(cat "$input" | { time "$1" >/dev/null 2>&1; } 2>&1 | awk '{ print ($1 + $2) * 1000 }')
    cat "$input" | strace -f -c -o "$dir/strace" "$1" >/dev/null
    calls=$(awk '$NF == "total" { print $4 }' "$dir/strace")
    echo "$cpu $calls"
  }
else
  echo "perf stat cannot count here and strace is not installed" >&2
  exit 1
fi

scripts/machine.sh "before the runs"
best_program='' best_loop='' calls_program='' calls_loop='' all_program='' all_loop=''
for _ in $(seq "$runs"); do
  read -r ms n < <(measure "$program")
  all_program+=" $ms"
  calls_program=$n
  best_program=$(awk -v a="$ms" -v b="${best_program:-$ms}" 'BEGIN { print (a < b ? a : b) }')
  read -r ms n < <(measure "$loop")
  all_loop+=" $ms"
  calls_loop=$n
  best_loop=$(awk -v a="$ms" -v b="${best_loop:-$ms}" 'BEGIN { print (a < b ? a : b) }')
done

# Callgrind on up to 10000 lines read from a file (the same reads each time), less a run
# of none: the instructions of the commands alone.
instructions_program='' instructions_loop='' counted=$((lines < 10000 ? lines : 10000))
if command -v valgrind >/dev/null; then
  count_instructions() {  # prints the instructions that callgrind counts over a run of $1 on $2 lines
    head -n "$2" "$input" >"$dir/counted"
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" <"$dir/counted" 2>&1 >/dev/null |
      sed -n 's/.*Collected : *//p'
  }
  instructions_program=$(($(count_instructions "$program" "$counted") - $(count_instructions "$program" 0)))
  instructions_loop=$(($(count_instructions "$loop" "$counted") - $(count_instructions "$loop" 0)))
fi

echo "$lines x \"$command\" piped in, stdout to /dev/null, stand-ins silent; best of $runs runs"
echo "stdout: the program's and the loop's are the same $same_bytes bytes"
awk -v n="$lines" -v m="$counted" -v bp="$best_program" -v bl="$best_loop" -v cp="$calls_program" \
  -v cl="$calls_loop" -v ip="$instructions_program" -v il="$instructions_loop" 'BEGIN {
  printf "%-12s  %15s  %20s", "", "CPU per command", "syscalls per command"
  if (ip != "") printf "  %24s", "instructions per command"
  printf "\n%-12s  %12.3f us  %20.2f", "program", bp * 1000 / n, cp / n
  if (ip != "") printf "  %24.0f", ip / m
  printf "\n%-12s  %12.3f us  %20.2f", "stdio loop", bl * 1000 / n, cl / n
  if (il != "") printf "  %24.0f", il / m
  printf "\n%-12s  %15.2f  %20.2f", "ratio", bp / bl, cp / cl
  if (ip != "") printf "  %24.2f", ip / il
  printf "\n"
}'
echo "$how; start-up included"
[ -z "$instructions_program" ] ||
  echo "instructions: valgrind --tool=callgrind over $counted lines less a run of none, every thread"
echo "every run (ms): program$all_program; stdio loop$all_loop"
scripts/machine.sh "after the runs"
