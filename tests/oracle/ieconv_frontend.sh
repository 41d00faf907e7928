#!/usr/bin/env bash
# ieconv's front-end road: every readable format converted into every writable one by
# extension, each result named by identify; a Base64 dump read back; a GIF frame composed
# as ImageMagick coalesces it (see ieconv_frontend.py). Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/ieconv_frontend.py" "$build"
