#!/usr/bin/env bash
# The engine's pixels (fxapply --blend, --bake, --compose) against numpy and PIL.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/effects_pixels.py" "$build/tools/fxapply"
