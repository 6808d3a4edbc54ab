#!/usr/bin/env bash
# Builds and runs every test in each build that this machine can make: configure, build and
# test through the CMake workflow presets, then one line with the summed test counts.
set -uo pipefail
cd "$(dirname "$0")/.."

workflows=(host)
if command -v clang++ >/dev/null; then
  workflows+=(clang)
else
  echo "skipping clang: clang++ is not installed"
fi
if command -v arm-linux-gnueabihf-g++ >/dev/null && command -v qemu-arm >/dev/null; then
  workflows+=(arm)
else
  echo "skipping arm: the cross tools are not installed" \
    "(apt-get install g++-arm-linux-gnueabihf qemu-user, as .ci/run does)"
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
passed=0 failed=0 broken=()
for preset in "${workflows[@]}"; do
  echo "=== workflow $preset"
  if ! cmake --workflow --preset "$preset" 2>&1 | tee "$logs/$preset"; then
    broken+=("$preset")
  fi
  # ctest: "100% tests passed, 0 tests failed out of 41"
  counts=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$logs/$preset" | tail -n 1)
  if [ -n "$counts" ]; then
    read -r f _ _ _ _ total <<<"$counts"
    passed=$((passed + total - f))
    failed=$((failed + f))
  elif [ "${broken[*]-}" != "" ] && [ "${broken[-1]}" = "$preset" ]; then
    failed=$((failed + 1))
  fi
done

if [ ${#broken[@]} -gt 0 ]; then
  echo "failed workflows: ${broken[*]}"
fi
echo "tests: $passed passed, $failed failed"
[ ${#broken[@]} -eq 0 ]
