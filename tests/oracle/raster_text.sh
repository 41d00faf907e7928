#!/usr/bin/env bash
# Text extents with DejaVu Sans against python3-pil's ImageFont.getlength.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/raster_text.py" "$build/tools/rastertool"
