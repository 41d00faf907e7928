#!/usr/bin/env bash
# `ieconv info` over a corpus of every format the library reads, made by ImageMagick and
# Python's imaging library: each file is described without decoding, with identify's size
# and frame count (see ieconv_info.py). Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/ieconv_info.py" "$build"
