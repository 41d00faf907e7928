#!/usr/bin/env bash
# The anti-aliased polygon renderers against exact pixel coverage computed with shapely.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/raster_polygons.py" "$build/tools/rastertool"
