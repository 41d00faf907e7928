#!/usr/bin/env bash
# viewtool steps: ordinary sequences on a real image view and the canvas, printing, clipboard
# bitmaps, colour reduction and drag format names beside it, checked against pictures and
# files made with PIL, struct and OpenCV (see viewtool_steps.py). Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/viewtool_steps.py" "$build"
