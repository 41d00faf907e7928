#!/usr/bin/env bash
# The per-pixel colour operations of ieconv -op against numpy models written from their
# definitions, over every level of each channel. Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/proc_adjust.py" "$build/tools/ieconv"
