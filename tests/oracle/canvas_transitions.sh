#!/usr/bin/env bash
# ieconv transition, canvas-shape and TextOutByFontName against numpy and PIL (see
# canvas_transitions.py). Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/canvas_transitions.py" "$build"
