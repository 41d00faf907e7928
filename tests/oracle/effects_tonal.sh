#!/usr/bin/env bash
# The tonal, colour, blur and border nodes against numpy, vips and ImageMagick.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/effects_tonal.py" "$build/tools/fxapply"
