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

# Sanitizer and fuzz builds need clang's runtimes (Debian: libclang-rt-dev).
probe=$(mktemp -d)
if command -v clang++ >/dev/null &&
  echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
  clang++ -x c++ -fsanitize=fuzzer,address,undefined - -o "$probe/fuzz" 2>/dev/null &&
  echo 'int main() { return 0; }' | clang++ -x c++ -fsanitize=thread - -o "$probe/tsan" 2>/dev/null; then
  workflows+=(asan tsan fuzz)
else
  echo "skipping asan, tsan and fuzz: clang++ with its sanitizer runtimes is not installed" \
    "(apt-get install clang libclang-rt-dev, as .ci/run does)"
fi
rm -rf "$probe"

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
passed=0 failed=0 skipped=0 broken=() times=()
for preset in "${workflows[@]}"; do
  echo "=== workflow $preset"
  started=$SECONDS
  if ! cmake --workflow --preset "$preset" 2>&1 | tee "$logs/$preset"; then
    broken+=("$preset")
  fi
  times+=("$preset $((SECONDS - started))s")
  # ctest: "100% tests passed, 0 tests failed out of 41", skipped ones listed "(Skipped)"
  counts=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$logs/$preset" | tail -n 1)
  if [ -n "$counts" ]; then
    read -r f _ _ _ _ total <<<"$counts"
    s=$(grep -Ec '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$logs/$preset")
    passed=$((passed + total - f - s))
    failed=$((failed + f))
    skipped=$((skipped + s))
  elif [ "${broken[*]-}" != "" ] && [ "${broken[-1]}" = "$preset" ]; then
    failed=$((failed + 1))
  fi
done

if [ ${#broken[@]} -gt 0 ]; then
  echo "failed workflows: ${broken[*]}"
fi
echo "workflow times: ${times[*]}"
echo "tests: $passed passed, $failed failed, $skipped skipped"
[ ${#broken[@]} -eq 0 ]
