#!/usr/bin/env bash
# The image loaders and savers through rastertool convert, against djpeg, cjpeg,
# ImageMagick and Python's imaging library (see imageio.py).
# Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/imageio.py" "$build"
