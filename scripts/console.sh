#!/usr/bin/env bash
# Builds the program alone on the host stand-ins (no tests, so neither GoogleTest nor Python
# is needed) in build/console and starts its console in the caller's directory, so that a
# relative FBSHOT_STUB_TRACE names a file there; arguments are handed on to the program, which
# ignores them. While it builds it says so on stderr in one line; stdout is the console's
# alone. Run as root where apt-get is, it first installs what the build lacks (cmake, make,
# g++); otherwise it names the one command that would, and stops with status 1.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD
source scripts/packages.sh
load_packages
find_missing console
install_missing console
if [ ${#missing[@]} -gt 0 ]; then
  show_missing
  exit 1
fi
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
building="scripts/console.sh: building the program in build/console"
said=no
if [ ! -f build/console/CMakeCache.txt ]; then
  echo "$building" >&2
  said=yes
fi
cmake --preset console >/dev/null
# The build tool names each object it compiles and each file it links; an up-to-date build
# names none, and then nothing is said.
cmake --build --preset console | while IFS= read -r line; do
  if [ $said = no ] && [[ $line == *"Building "* || $line == *"Linking "* ]]; then
    echo "$building" >&2
    said=yes
  fi
done
cd "$caller"
exec "$root/build/console/test_fbshot" "$@"
