#!/usr/bin/env bash
# Checks that test_fbshot on an Android device answers as it should: pushes PROGRAM (default:
# the CMake device build's build/device/test_fbshot) through adb ($ADB, default adb) to
# /data/local/tmp/, runs the README's session, the console's rows and the SIGUSR1 check there,
# compares each stdout exactly and removes what it pushed (docs/device.md, "The device check").
#
#   scripts/device-check.sh [PROGRAM]
#
# Exit status: 0 when every check passed, 1 when one failed, 2 when there is no adb, no device,
# or the device refused the push (one line says which).
set -euo pipefail
if ! command -v python3 >/dev/null; then
  echo "no python3: the check needs it on this machine (apt-get install python3)" >&2
  exit 2
fi
exec python3 "$(dirname "$0")/device_check.py" "$@"
