#!/usr/bin/env bash
# Files cut short, 32-bit BMPs, names with several dots and JPEG quality defaults
# through rastertool convert, against djpeg, ImageMagick and Python (imageio_edges.py).
# Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/imageio_edges.py" "$build"
