#!/usr/bin/env bash
# viewtool shot --layers / --flatten: a layers file written by a Python struct/zlib writer,
# shown and flattened by the image view, against a numpy composite (see viewtool_layers.py).
# Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/viewtool_layers.py" "$build"
