#!/usr/bin/env bash
# The benchmark's byte check: the stdio loop (tests/bench/stdio_loop.cpp) must write the
# program's bytes, or comparing the two means nothing.
#
#   scripts/same-bytes.sh start-literal FILE       writes the README's banner and help screen
#                                                  (scripts/readme-session.sh start) to FILE as
#                                                  a C string literal, which the loop includes
#   scripts/same-bytes.sh check PROGRAM LOOP [LINES_FILE]
#
# check pipes the same lines into both, for every kind of line the program answers (cap with
# each count of arguments, and so with its defaults, help, a word it does not know, a blank
# line, exit and a line after it, which is left unread), then the lines of LINES_FILE when
# given. Status 1, with the first lines of the difference on stderr, when their stdouts differ.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1-} $#" in
  "start-literal 2")
    scripts/readme-session.sh start |
      awk '{ gsub(/[\\"]/, "\\\\&"); printf "    \"%s\\n\"\n", $0 }' >"$2.new"
    mv "$2.new" "$2"
    exit ;;
  "check 3" | "check 4") ;;
  *) echo "usage: $0 start-literal FILE | check PROGRAM LOOP [LINES_FILE]" >&2; exit 2 ;;
esac
program=$2 loop=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\n' cap 'cap 1' 'cap 1 640 480' 'cap 1 640 480 1F' help foo '' exit cap >"$work/every_kind"
for lines_in in "$work/every_kind" ${4:+"$4"}; do
  # The lines go in through a pipe, as a console's do, not from a file:
  # shellcheck disable=SC2002
  cat "$lines_in" | "$program" >"$work/program.out"
  # shellcheck disable=SC2002
  cat "$lines_in" | "$loop" >"$work/loop.out"
  if ! cmp -s "$work/program.out" "$work/loop.out"; then
    what=$([ "$lines_in" = "$work/every_kind" ] && echo "every kind of line" || echo "$lines_in")
    echo "stdout differs between the program and the loop for $what (< program, > loop):" >&2
    diff "$work/program.out" "$work/loop.out" | head -n 20 >&2
    exit 1
  fi
done
