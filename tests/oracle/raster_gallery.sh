#!/usr/bin/env bash
# rastertool gallery: the drawing primitives' sample sheet opened by ImageMagick's identify
# and its known pixels checked with PIL. Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/raster_gallery.py" "$build/tools/rastertool"
