#!/usr/bin/env bash
# The processing operations of ieconv -op against independent numpy models (gamma, gray
# and density histograms of every PNG pixel layout, pen rings) and ImageMagick's compare
# (PSNR, MSE, MAE, PAE). Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/ieconv_ops.py" "$build/tools/ieconv"
