#!/usr/bin/env bash
# rastertool microtiles against a Python model of the changed-area tiles: packing, unions,
# widened line changes and the conversion of tiles to rectangles. Argument 1: the build
# folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/raster_microtiles.py" "$build/tools/rastertool"
