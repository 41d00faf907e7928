#!/usr/bin/env bash
# viewtool shot: the image view's frames against a numpy model and PIL (see view_shot.py).
# Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/view_shot.py" "$build"
