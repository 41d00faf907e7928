#!/usr/bin/env bash
# rastertool orient against PIL's Image.transpose for EXIF orientations 1..9 on an
# asymmetric bitmap. Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/bitmap_orient.py" "$build/tools/rastertool"
