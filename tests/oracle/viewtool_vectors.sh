#!/usr/bin/env bash
# viewtool vectors: the vector object gallery against python3-cairo drawing the same shapes,
# PIL for the aliased fills, and numpy for arrow heads, translucency, the highlighter and
# the shadow (see viewtool_vectors.py). Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/viewtool_vectors.py" "$build"
