#!/usr/bin/env bash
# Builds the program on the host stand-ins and starts its console; arguments pass through.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset host >/dev/null
cmake --build --preset host --target test_fbshot >/dev/null
exec build/host/test_fbshot "$@"
