#!/usr/bin/env bash
# Builds the program alone on the host stand-ins (no tests, so neither GoogleTest nor Python
# is needed) and starts its console; arguments pass through. Run as root where apt-get is, it
# first installs what the build lacks (cmake, make, g++); otherwise it names the one command
# that would, and stops with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
load_packages
find_missing console
install_missing console
if [ ${#missing[@]} -gt 0 ]; then
  show_missing
  exit 1
fi
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset console >/dev/null
cmake --build --preset console >/dev/null
exec build/console/test_fbshot "$@"
