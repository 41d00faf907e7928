#!/usr/bin/env bash
# Runs an oracle script that is its own test (tests/oracle/NAME.py marked "# oracle test:")
# with the build folder as its argument, in a fresh temporary folder removed afterwards: the
# files it makes stay out of the source tree and out of each other's way.
# Arguments: the script, the build folder.
set -euo pipefail
script="$(cd "$(dirname "${1:?oracle script}")" && pwd)/$(basename "$1")"
build="$(cd "${2:?build folder}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"${PWK_PYTHON:-/usr/bin/python3}" "$script" "$build"
