#!/usr/bin/env bash
# Mask and overlay nodes (fxapply RECIPE.json) against numpy and PIL. Argument 1: the build
# folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/effects_mask_overlay.py" "$build/tools/fxapply"
