#!/usr/bin/env bash
# The median and Wallis filters of ieconv -op against models written from their
# definitions, and the median against ImageMagick on a noisy picture. Argument 1: the
# build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/proc_local.py" "$build/tools/ieconv"
