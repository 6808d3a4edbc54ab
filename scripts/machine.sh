#!/usr/bin/env bash
# Prints one line saying how many cores this machine has and how loaded it is (the load
# average over 1, 5 and 15 minutes), so that a time measured beside it can be judged.
#
#   scripts/machine.sh [WHEN]     WHEN, if given, opens the line (e.g. "at the start")
#
# Without /proc/loadavg the load is printed as "unknown".
set -uo pipefail
load=unknown
if [ -r /proc/loadavg ]; then
  read -r one five fifteen _ </proc/loadavg
  load="$one $five $fifteen (1, 5, 15 min)"
fi
echo "machine${1:+ $1}: $(nproc) cores, load average $load"
