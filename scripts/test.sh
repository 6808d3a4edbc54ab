#!/usr/bin/env bash
# Builds and runs every test in each build that this machine can make: configure, build and
# test through the CMake workflow presets, several side by side where the cores allow, then
# each workflow's time, the machine's cores and load at the start and at the end, a line for
# each failing test with the first line of its error, one for each skipped test with why, and
# last one line with the summed test counts.
#
#   scripts/test.sh [WORKFLOW...]                 the named workflows (default: all of them)
#   scripts/test.sh --install-only [WORKFLOW...]  install what they need, run nothing
#
# What the workflows need is listed in scripts/debian-packages. Run as root where apt-get
# works, this installs whatever of it is missing (scripts/packages.sh); otherwise it names the
# command that would and skips the workflows that lack it. FBSHOT_ALL_WORKFLOWS=1 makes a
# skipped workflow a failure (CI). FBSHOT_WORKFLOWS_AT_ONCE, CMAKE_BUILD_PARALLEL_LEVEL and
# CTEST_PARALLEL_LEVEL override the shares of the cores.
set -uo pipefail
cd "$(dirname "$0")/.." || exit
if ((BASH_VERSINFO[0] * 100 + BASH_VERSINFO[1] < 501)); then
  echo "scripts/test.sh needs bash 5.1 or later (wait -n -p)" >&2
  exit 2
fi

# Longest first, so that side by side they end close together.
workflows=(arm tsan fuzz asan memcheck coverage model lint host clang)

usage() {
  echo "usage: scripts/test.sh [--install-only] [WORKFLOW...]"
  echo "  runs the named workflows (default: all), or with --install-only installs what they"
  echo "  need (as root, with apt-get; otherwise prints the command that would) and runs nothing"
  echo "  workflows: ${workflows[*]}"
}
install_only=no named=()
for argument; do
  case $argument in
    -h | --help) usage; exit 0 ;;
    --install-only) install_only=yes ;;
    -*) echo "scripts/test.sh: unknown option $argument (see --help)" >&2; exit 2 ;;
    *)
      if [[ " ${workflows[*]} " != *" $argument "* ]]; then
        echo "scripts/test.sh: no workflow $argument (workflows: ${workflows[*]})" >&2
        exit 2
      fi
      named+=("$argument") ;;
  esac
done
# The named ones in the order above; all of them when none is named.
if [ ${#named[@]} -gt 0 ]; then
  chosen=()
  for workflow in "${workflows[@]}"; do
    [[ " ${named[*]} " != *" $workflow "* ]] || chosen+=("$workflow")
  done
  workflows=("${chosen[@]}")
fi

source scripts/packages.sh
load_packages
declare -A needs
for package in "${packages[@]}"; do
  for workflow in "${workflows[@]}"; do
    [[ ${needed_by[$package]} != *" $workflow "* ]] || needs[$workflow]+=" $package"
  done
done

find_missing "${workflows[@]}"
install_missing "${workflows[@]}"
[ ${#missing[@]} -eq 0 ] || show_missing
if [ $install_only = yes ]; then
  [ ${#missing[@]} -eq 0 ] || exit 1
  echo "nothing missing for: ${workflows[*]}"
  exit 0
fi

# Why a workflow whose packages are all here cannot run: for the sanitizer builds, clang's
# runtimes that do not link.
sanitizers=unknown
cannot_run() {
  case $1 in asan | tsan | fuzz) ;; *) return ;; esac
  if [ $sanitizers = unknown ]; then
    local probe
    probe=$(mktemp -d)
    sanitizers=missing
    echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
      clang++ -x c++ -fsanitize=fuzzer,address,undefined - -o "$probe/fuzz" 2>/dev/null &&
      echo 'int main() { return 0; }' | clang++ -x c++ -fsanitize=thread - -o "$probe/tsan" 2>/dev/null &&
      sanitizers=linked
    rm -rf "$probe"
  fi
  [ $sanitizers = linked ] || echo "clang++ cannot link with its sanitizer runtimes"
}

runnable=() skipped_workflows=()
for workflow in "${workflows[@]}"; do
  lacking=
  for package in ${needs[$workflow]-}; do
    [[ " ${missing[*]-} " == *" $package "* ]] && lacking+=" $package"
  done
  if [ -n "$lacking" ]; then
    reason="needs$lacking"
  else
    reason=$(cannot_run "$workflow")
  fi
  if [ -n "$reason" ]; then
    echo "skipping $workflow: $reason"
    skipped_workflows+=("$workflow")
  else
    runnable+=("$workflow")
  fi
done

cores=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$cores}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$cores}
at_once=${FBSHOT_WORKFLOWS_AT_ONCE:-$((cores >= 8 ? cores / 4 : 1))}

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
passed=0 failed=0 skipped=0 broken=() times=() causes=() skips=() partly=()

# Prints the failed step of a workflow that failed outside its tests and the first line of its
# error, whole, from the workflow's log.
step_line() {
  awk -v preset="$1" '
    /^Executing workflow step [0-9]+ of [0-9]+: / { step = $7 }
    /^CMake Error/ { cmake_error = 1; next }
    cmake_error && NF && first == "" { first = $0 }
    / error: |\*\*\* |^Error|^ERROR/ && first == "" { first = $0 }
    NF { last = $0 }
    END {
      if (first == "") first = last
      gsub(/^[ \t]+/, "", first)
      printf "%s %s step: %s\n", preset, step, first
    }' "$logs/$1"
}

# Reads the JUnit file that CTest wrote for PRESET (tests/junit_results.py): prints its passed,
# failed and skipped counts on the first line, then a line "failed ..." for each failing test,
# "skipped ..." for each skipped one and "partly ..." for each that passed with some of its
# subtests skipped, each with the workflow, the test and the first line of its error or why it
# skipped.
junit_results() {
  python3 tests/junit_results.py "$1" "build/$1/junit.xml" "$logs/$1"
}

# Prints the whole log of a finished workflow and adds up its counts, from the JUnit file of
# its test step. A workflow that failed before its tests or after them counts as one failure,
# with the failed step's line.
report() {
  local preset=$1 status=$2 seconds=$3 junit=build/$1/junit.xml results p f s
  echo "=== workflow $preset: $([ "$status" = 0 ] && echo passed || echo FAILED) in ${seconds}s"
  cat "$logs/$preset"
  times+=("$preset ${seconds}s")
  [ "$status" = 0 ] || broken+=("$preset")
  f=0
  if [ -f "$junit" ] && results=$(junit_results "$preset"); then
    read -r p f s <<<"$results"
    passed=$((passed + p))
    failed=$((failed + f))
    skipped=$((skipped + s))
    [ "$f" = 0 ] || causes+=("$(sed -n 's/^failed //p' <<<"$results")")
    [ "$s" = 0 ] || skips+=("$(sed -n 's/^skipped //p' <<<"$results")")
    grep -q '^partly ' <<<"$results" && partly+=("$(sed -n 's/^partly //p' <<<"$results")")
  elif [ -f "$junit" ]; then
    causes+=("$preset: $junit cannot be read")
    failed=$((failed + 1))
    return
  fi
  if [ "$status" != 0 ] && [ "$f" = 0 ]; then
    causes+=("$(step_line "$preset")")
    failed=$((failed + 1))
  fi
}

echo "running ${runnable[*]-nothing}, $at_once at a time, with $CMAKE_BUILD_PARALLEL_LEVEL build and $CTEST_PARALLEL_LEVEL test jobs each"
scripts/machine.sh "at the start"
declare -A preset_of started
queue=("${runnable[@]}")
running=0
whole_run=$SECONDS
while [ ${#queue[@]} -gt 0 ] || [ $running -gt 0 ]; do
  while [ $running -lt "$at_once" ] && [ ${#queue[@]} -gt 0 ]; do
    preset=${queue[0]}
    queue=("${queue[@]:1}")
    # A JUnit file from an earlier run must not stand for this one's tests.
    rm -f "build/$preset/junit.xml"
    cmake --workflow --preset "$preset" >"$logs/$preset" 2>&1 </dev/null &
    preset_of[$!]=$preset
    started[$preset]=$SECONDS
    running=$((running + 1))
    echo "=== workflow $preset started"
  done
  wait -n -p finished
  status=$?
  running=$((running - 1))
  preset=${preset_of[$finished]}
  report "$preset" "$status" $((SECONDS - ${started[$preset]}))
done

if [ ${#skipped_workflows[@]} -gt 0 ]; then
  echo "skipped workflows: ${skipped_workflows[*]}"
  [ "${FBSHOT_ALL_WORKFLOWS-}" != 1 ] || broken+=("${skipped_workflows[@]}")
fi
if [ ${#broken[@]} -gt 0 ]; then
  echo "failed workflows: ${broken[*]}"
fi
echo "workflow times: ${times[*]-none}; whole run $((SECONDS - whole_run))s"
scripts/machine.sh "at the end"
if [ ${#causes[@]} -gt 0 ]; then
  echo "failures (workflow, test or step, first line of its error):"
  printf '%s\n' "${causes[@]}"
fi
if [ "$skipped" -gt 0 ]; then
  echo "$skipped skipped (workflow, test, why):"
  printf '%s\n' "${skips[@]}"
fi
if [ ${#partly[@]} -gt 0 ]; then
  echo "passed, with some subtests skipped (workflow, test, subtests, why):"
  printf '%s\n' "${partly[@]}"
fi
echo "tests: $passed passed, $failed failed, $skipped skipped"
[ ${#broken[@]} -eq 0 ] && [ ${#runnable[@]} -gt 0 ]
