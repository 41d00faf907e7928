#!/usr/bin/env bash
# Pictures through the image library's pixel formats with tools/ieconv, checked with PIL
# and numpy: lossless formats give back the pixels, gray formats the library's gray levels,
# ie1g only black and white, ie8p at most 256 colours close to the original and, for a
# smooth picture, no farther from it than the palette of PIL's median cut.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/ieconv_check.py" "$build/tools/ieconv"
