#!/usr/bin/env bash
# Rotation, radial stretch, lens, wave, perspective drawing and hidden data of ieconv -op
# against numpy models written from their definitions, PIL's transpose, and PIL,
# ImageMagick and vips rotations by PSNR. Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/proc_geometry.py" "$build/tools/ieconv"
