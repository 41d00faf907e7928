#!/usr/bin/env bash
# BMP files through the bitmap's reader and writer, checked with ImageMagick and PIL: what
# the writer produces (both row orders) opens in both with the same pixels, and what
# ImageMagick writes (bottom-up and top-down, V5 bit fields, 24-bit, 32-bit with alpha,
# gaps before the pixels) loads with the pixels ImageMagick itself reads.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/bitmap_bmp.py" "$build/tools/bmp-roundtrip"
