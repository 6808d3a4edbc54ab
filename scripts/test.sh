#!/usr/bin/env bash
# Builds and runs every test in each build that this machine can make: configure, build and
# test through the CMake workflow presets, several side by side where the cores allow, then
# each workflow's time, a line for each failing test with the first line of its error, and
# last one line with the summed test counts.
#
# What the workflows need is listed in scripts/debian-packages. Run as root where apt-get
# works, this installs whatever of it is missing (scripts/packages.sh); otherwise it names the
# command that would and skips the workflows that lack it. FBSHOT_ALL_WORKFLOWS=1 makes a
# skipped workflow a failure (CI). FBSHOT_WORKFLOWS_AT_ONCE, CMAKE_BUILD_PARALLEL_LEVEL and
# CTEST_PARALLEL_LEVEL override the shares of the cores.
set -uo pipefail
cd "$(dirname "$0")/.."
if ((BASH_VERSINFO[0] * 100 + BASH_VERSINFO[1] < 501)); then
  echo "scripts/test.sh needs bash 5.1 or later (wait -n -p)" >&2
  exit 2
fi

# Longest first, so that side by side they end close together.
workflows=(arm tsan fuzz asan host coverage clang)

source scripts/packages.sh
load_packages
declare -A needs
for package in "${packages[@]}"; do
  for workflow in "${workflows[@]}"; do
    [[ ${needed_by[$package]} != *" $workflow "* ]] || needs[$workflow]+=" $package"
  done
done

find_missing
install_missing
[ ${#missing[@]} -eq 0 ] || show_missing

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
passed=0 failed=0 skipped=0 broken=() times=() causes=()

# Prints a line for each failing test of a failed workflow: the workflow, the test and the first
# line of its own error, found in the test's output in build/PRESET's LastTest.log (a
# sanitizer's report first, then an exception, then a GoogleTest failure, else CTest's verdict
# and the output's last line). A workflow that failed before its tests gives the failed step
# and its first error line from the workflow's log.
failure_lines() {
  local preset=$1 log=$logs/$1 last_test=build/$1/Testing/Temporary/LastTest.log
  [ -f "$last_test" ] || last_test=/dev/null
  if ! grep -q 'The following tests FAILED:' "$log"; then
    awk -v preset="$preset" '
      /^Executing workflow step [0-9]+ of [0-9]+: / { step = $7 }
      /^CMake Error/ { cmake_error = 1; next }
      cmake_error && NF && first == "" { first = $0 }
      / error: |\*\*\* |^Error|^ERROR/ && first == "" { first = $0 }
      NF { last = $0 }
      END {
        if (first == "") first = last
        gsub(/^[ \t]+/, "", first)
        printf "%s %s step: %s\n", preset, step, substr(first, 1, 240)
      }' "$log"
    return
  fi
  awk -v preset="$preset" '
    # CTest: "The following tests FAILED:", then "\t 12 - name (Failed)" lines.
    FNR == NR {
      if (/^The following tests FAILED:/) listing = 1
      else if (listing && match($0, /^[ \t]+[0-9]+ - /)) {
        entry = substr($0, RLENGTH + 1)
        name = entry; sub(/ \([^()]*\)$/, "", name)
        verdict[name] = substr(entry, length(name) + 2)
        order[++count] = name
      } else listing = 0
      next
    }
    # LastTest.log: "N/M Test: name", then the output between "Output:" and "<end of output>".
    /^[0-9]+\/[0-9]+ Test: / { test = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", test); inside = 0; next }
    /^Output:$/ { wanted = test in verdict; next }
    wanted && !inside && /^-+$/ { inside = 1; next }
    inside && /^<end of output>$/ { inside = wanted = 0; next }
    !inside { next }
    {
      line = $0
      sub(/^[-+?] /, "", line)
      sub(/^[ \t]+/, "", line)
      if (line == "") next
      if (!(test in sanitizer) && (line ~ /^==[0-9]+== ?(ERROR|WARNING)/ ||
          line ~ /^(ERROR|WARNING): [A-Za-z]*Sanitizer/ || line ~ / runtime error: /))
        sanitizer[test] = line
      if (!(test in exception) && line ~ /^[A-Za-z_][A-Za-z0-9_.]*(Error|Exception|Expired)(: |$)/)
        exception[test] = line
      if (gtest_next[test]) { gtest[test] = gtest[test] " " line; gtest_next[test] = 0 }
      if (!(test in gtest) && line ~ /: Failure$/) { gtest[test] = line; gtest_next[test] = 1 }
      last[test] = line
    }
    END {
      for (i = 1; i <= count; i++) {
        name = order[i]
        if (name in sanitizer) cause = sanitizer[name]
        else if (name in exception) cause = exception[name]
        else if (name in gtest) cause = gtest[name]
        else cause = verdict[name] (name in last ? " " last[name] : "")
        printf "%s %s: %s\n", preset, name, substr(cause, 1, 240)
      }
    }' "$log" "$last_test"
}

# Prints the whole log of a finished workflow and adds up its counts.
report() {
  local preset=$1 status=$2 seconds=$3
  echo "=== workflow $preset: $([ "$status" = 0 ] && echo passed || echo FAILED) in ${seconds}s"
  cat "$logs/$preset"
  times+=("$preset ${seconds}s")
  if [ "$status" != 0 ]; then
    broken+=("$preset")
    causes+=("$(failure_lines "$preset")")
  fi
  # ctest: "100% tests passed, 0 tests failed out of 41", skipped ones listed "(Skipped)"
  local counts f total s
  counts=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$logs/$preset" | tail -n 1)
  if [ -n "$counts" ]; then
    read -r f _ _ _ _ total <<<"$counts"
    s=$(grep -Ec '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$logs/$preset")
    passed=$((passed + total - f - s))
    failed=$((failed + f))
    skipped=$((skipped + s))
  elif [ "$status" != 0 ]; then
    failed=$((failed + 1))
  fi
}

echo "running ${runnable[*]-nothing}, $at_once at a time, with $CMAKE_BUILD_PARALLEL_LEVEL build and $CTEST_PARALLEL_LEVEL test jobs each"
declare -A preset_of started
queue=("${runnable[@]}")
running=0
whole_run=$SECONDS
while [ ${#queue[@]} -gt 0 ] || [ $running -gt 0 ]; do
  while [ $running -lt "$at_once" ] && [ ${#queue[@]} -gt 0 ]; do
    preset=${queue[0]}
    queue=("${queue[@]:1}")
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
if [ ${#causes[@]} -gt 0 ]; then
  echo "failures (workflow, test or step, first line of its error):"
  printf '%s\n' "${causes[@]}"
fi
echo "tests: $passed passed, $failed failed, $skipped skipped"
[ ${#broken[@]} -eq 0 ] && [ ${#runnable[@]} -gt 0 ]
