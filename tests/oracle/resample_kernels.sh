#!/usr/bin/env bash
# The 14 kernels and the kernel resampler's dynamic and table weights against a numpy
# re-implementation written from their formulas. Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/resample_kernels.py" "$build/tools/rastertool"
