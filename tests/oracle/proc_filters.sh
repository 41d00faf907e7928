#!/usr/bin/env bash
# The linear filters of ieconv -op (kernel convolution, 3 x 3 filters and presets) against
# numpy models written from their definitions and against ImageMagick's correlation.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/proc_filters.py" "$build/tools/ieconv"
