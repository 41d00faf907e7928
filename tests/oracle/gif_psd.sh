#!/usr/bin/env bash
# GIF and Photoshop files through ieconv and rastertool against ImageMagick, Python's
# imaging library and hand-made files (see gif_psd.py). Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/gif_psd.py" "$build"
