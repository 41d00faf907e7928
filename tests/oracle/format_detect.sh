#!/usr/bin/env bash
# Format detection over files written by ImageMagick, Python's imaging library and small
# Python writers: `ieconv detect` against `identify` and `file` through one mapping, by
# content under wrong names, and at an offset inside a larger file (see format_detect.py).
# Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/format_detect.py" "$build"
