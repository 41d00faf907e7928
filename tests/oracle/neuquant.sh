#!/usr/bin/env bash
# ieconv's reduction to N colours through the neural-network quantiser (palette, plain
# mapping, Floyd-Steinberg indices) against a numpy model of the network; prints the colour
# error next to ImageMagick's. Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/neuquant.py" "$build/tools/ieconv"
