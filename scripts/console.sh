#!/usr/bin/env bash
# Builds the program alone on the host stand-ins (no tests, so neither GoogleTest nor Python
# is needed) and starts its console; arguments pass through.
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in cmake make c++; do
  if ! command -v $tool >/dev/null; then
    echo "$tool is not installed; as root, this installs what the build needs:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends cmake make g++" >&2
    exit 1
  fi
done
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset console >/dev/null
cmake --build --preset console >/dev/null
exec build/console/test_fbshot "$@"
