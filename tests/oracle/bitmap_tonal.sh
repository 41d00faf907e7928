#!/usr/bin/env bash
# Tonal tables, histogram bins, statistics, percentiles, levels and the sharpening
# convolution of rastertool tone against an independent numpy model. Argument 1: the build
# folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/bitmap_tonal.py" "$build/tools/rastertool"
