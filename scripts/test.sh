#!/usr/bin/env bash
# Builds and runs every test in each build that this machine can make: configure, build and
# test through the CMake workflow presets, several side by side where the cores allow, then
# each workflow's time and one line with the summed test counts.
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
workflows=(arm tsan fuzz asan clang host)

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
passed=0 failed=0 skipped=0 broken=() times=()

# Prints the whole log of a finished workflow and adds up its counts.
report() {
  local preset=$1 status=$2 seconds=$3
  echo "=== workflow $preset: $([ "$status" = 0 ] && echo passed || echo FAILED) in ${seconds}s"
  cat "$logs/$preset"
  times+=("$preset ${seconds}s")
  [ "$status" = 0 ] || broken+=("$preset")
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
echo "tests: $passed passed, $failed failed, $skipped skipped"
[ ${#broken[@]} -eq 0 ] && [ ${#runnable[@]} -gt 0 ]
