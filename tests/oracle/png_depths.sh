#!/usr/bin/env bash
# PNG files of every colour type, bit depth, transparency and interlacing through the
# worker's loader (rastertool convert), against Python's imaging library (png_depths.py).
# Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/png_depths.py" "$build"
