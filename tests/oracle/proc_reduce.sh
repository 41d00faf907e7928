#!/usr/bin/env bash
# Colour reduction, black-and-white conversions, histograms, equalisation, 1-bit cleaning
# and morphology of ieconv -op against exact numpy models, scipy's grey morphology,
# ImageMagick's colour count and its own 256-colour reduction. Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/proc_reduce.py" "$build/tools/ieconv"
