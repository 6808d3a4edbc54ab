#!/usr/bin/env bash
# Times workflows from a fresh clone of the commit checked out, as a newcomer's first run: for
# each, the whole run and its configure, build and test steps, with the machine's cores and
# load before and after. The clone goes in build/time-workflow/, removed at the end.
#
#   scripts/time-workflow.sh [WORKFLOW...]     the named workflows (default: host), in turn
#
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL set the job counts (default: the
# cores); FBSHOT_TEST_JOBS, when set, is printed too. Status 1 when a workflow fails; its
# log's last lines are printed.
set -uo pipefail
cd "$(dirname "$0")/.." || exit
[ $# -gt 0 ] || set -- host
cores=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$cores}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$cores}
scratch=$PWD/build/time-workflow
rm -rf "$scratch" && mkdir -p "$scratch" || exit
trap 'rm -rf "$scratch"' EXIT
git clone -q --no-hardlinks . "$scratch/clone" || exit

# Seconds since $1 (an EPOCHREALTIME), to a tenth.
since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'; }

status=0
for workflow; do
  echo "workflow $workflow from a fresh clone of $(git rev-parse --short HEAD)," \
    "$CMAKE_BUILD_PARALLEL_LEVEL build and $CTEST_PARALLEL_LEVEL test jobs${FBSHOT_TEST_JOBS:+, FBSHOT_TEST_JOBS=$FBSHOT_TEST_JOBS}"
  scripts/machine.sh "before"
  rm -rf "$scratch/clone/build"
  log=$scratch/$workflow.log
  start=$EPOCHREALTIME step_start=$start step='' steps=''
  # Each "Executing workflow step" line ends the step before it.
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [[ $line =~ ^Executing\ workflow\ step\ [0-9]+\ of\ [0-9]+:\ ([a-z]+) ]]; then
      [ -z "$step" ] || steps+="$step $(since "$step_start") s, "
      step=${BASH_REMATCH[1]} step_start=$EPOCHREALTIME
    fi
  done < <(cd "$scratch/clone" && cmake --workflow --preset "$workflow" 2>&1 </dev/null; echo "exit status $?")
  [ -z "$step" ] || steps=" ($steps$step $(since "$step_start") s)"
  result=$(tail -n 1 "$log")
  if [ "$result" = "exit status 0" ]; then
    echo "$workflow: passed in $(since "$start") s$steps"
  else
    echo "$workflow: FAILED ($result) in $(since "$start") s$steps; its log ends:"
    tail -n 20 "$log"
    status=1
  fi
  scripts/machine.sh "after"
done
exit $status
