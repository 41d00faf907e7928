#!/usr/bin/env bash
# A 33,000-pixel panorama turned by fxapply --bake against numpy's rot90.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/effects_panorama.py" "$build/tools/fxapply"
