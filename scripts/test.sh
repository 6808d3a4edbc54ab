#!/usr/bin/env bash
# Builds and runs every test in each build that this machine can make: configure, build and
# test through the CMake workflow presets, several side by side where the cores allow, then
# each workflow's time and one line with the summed test counts.
#
# What the workflows need is listed in scripts/debian-packages. Run as root where apt-get
# works, this installs whatever of it is missing; otherwise it names the command that would
# and skips the workflows that lack it. FBSHOT_ALL_WORKFLOWS=1 makes a skipped workflow a
# failure (CI). FBSHOT_WORKFLOWS_AT_ONCE, CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL
# override the shares of the cores.
set -uo pipefail
cd "$(dirname "$0")/.."
if ((BASH_VERSINFO[0] * 100 + BASH_VERSINFO[1] < 501)); then
  echo "scripts/test.sh needs bash 5.1 or later (wait -n -p)" >&2
  exit 2
fi

# Longest first, so that side by side they end close together.
workflows=(arm tsan fuzz asan host coverage clang)

declare -A needs
packages=()
while read -r package users; do
  case $package in '' | '#'*) continue ;; esac
  packages+=("$package")
  for workflow in $users; do
    needs[$workflow]+=" $package"
  done
done <scripts/debian-packages

# The packages of the list that dpkg does not show installed (none where there is no dpkg).
find_missing() {
  missing=()
  command -v dpkg-query >/dev/null || return 0
  local installed
  installed=" $(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${packages[@]}" 2>/dev/null |
    awk '$1 == "installed" { printf "%s ", $2 }')"
  for package in "${packages[@]}"; do
    [[ $installed == *" $package "* ]] || missing+=("$package")
  done
}

find_missing
if [ ${#missing[@]} -gt 0 ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  echo "installing what the workflows need: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if ! { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; }; then
    echo "apt-get could not install them"
  fi
  find_missing
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "not installed: ${missing[*]}; as root, this installs them:"
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
fi

# Why a workflow cannot run here, beyond the packages: its tools, and for the sanitizer
# builds clang's runtimes, tried by linking.
sanitizers=unknown
cannot_run() {
  local tools=(cmake python3 g++)
  case $1 in
    host) tools+=(valgrind) ;;
    coverage) tools+=(gcovr) ;;
    clang) tools+=(clang++) ;;
    arm) tools+=(arm-linux-gnueabihf-g++ qemu-arm) ;;
    asan | tsan | fuzz) tools+=(clang++) ;;
  esac
  for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; return; }
  done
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
