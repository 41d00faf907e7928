#!/usr/bin/env bash
# ieconv render: a picture drawn onto a canvas as printing does, against PIL's resize and a
# numpy gamma table (see canvas_render.py). Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/canvas_render.py" "$build"
