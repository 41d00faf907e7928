#!/usr/bin/env bash
# The clipped integer lines against an independent Python model of their stepping rules:
# random lines from far outside, compared pixel by pixel inside and outside the clip.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/raster_lines.py" "$build/tools/rastertool"
