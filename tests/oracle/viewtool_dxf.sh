#!/usr/bin/env bash
# viewtool dxf: a drawing written pair by pair drawn on a bitmap, against numpy's mapping of
# its lines, circles and arcs (see viewtool_dxf.py). Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/viewtool_dxf.py" "$build"
