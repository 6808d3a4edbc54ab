#!/usr/bin/env bash
# Prints a part of the session that README.md shows under "## A session": the one place of the
# program's start-up screen, session and trace that the tests and scripts read.
#
#   scripts/readme-session.sh input|stdout|start|prompt|trace
#
#   input   the session's commands, a line each: what follows each prompt there, as a
#           terminal echoes it, but for the shell's "$" after the last prompt
#   stdout  the program's whole stdout for that input piped in, which no terminal echoes
#   start   what comes before the first prompt: the banner and the help screen
#   prompt  the prompt, no line feed: the block's last line but for the shell's "$"
#   trace   the trace of the platform calls, the code block that follows the session's
#
# The session's block opens with the line "$ scripts/console.sh" and ends with the last prompt
# and the shell's "$"; the prompts are found by that last one. A README that does not show
# them so is an error (status 1).
set -euo pipefail
case ${1-} in
  input | stdout | start | prompt | trace) ;;
  *) echo "usage: $0 input|stdout|start|prompt|trace" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
awk -v what="$1" '
  /^## / { section = ($0 == "## A session"); next }
  section && /^```/ { fences++; next }
  # The session: the first block of the section; the trace: the second.
  section && fences == 1 { session[++lines] = $0 }
  section && fences == 3 { trace = trace $0 "\n" }
  function fail(why) { print "README.md, A session: " why > "/dev/stderr"; exit 1 }
  END {
    if (lines < 2 || session[1] != "$ scripts/console.sh")
      fail("no block that opens with \"$ scripts/console.sh\"")
    prompt = substr(session[lines], 1, length(session[lines]) - 1)
    if (substr(session[lines], length(session[lines])) != "$" || prompt == "")
      fail("the block does not end with the prompt and the shell'"'"'s \"$\"")
    if (fences < 4) fail("no trace block after the session'"'"'s")
    for (i = 2; i <= lines; i++) {
      at = index(session[i], prompt)
      if (at == 0) {
        out = out session[i] "\n"
        continue
      }
      end = at + length(prompt) - 1
      out = out substr(session[i], 1, end)
      if (start == "") start = substr(out, 1, length(out) - length(prompt))
      if (i < lines) typed = typed substr(session[i], end + 1) "\n"
    }
    if (what == "input") printf "%s", typed
    else if (what == "stdout") printf "%s", out
    else if (what == "start") printf "%s", start
    else if (what == "prompt") printf "%s", prompt
    else printf "%s", trace
  }' README.md
