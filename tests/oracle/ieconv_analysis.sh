#!/usr/bin/env bash
# tools/ieconv's analysis operations end to end: a page of DejaVu text turned by
# ImageMagick is deskewed (the printed angle within half a degree, the turned-back page
# level by a second search), the objects of a page of separated blobs are listed as
# scipy's labels bound them, and a photo scrambled with each algorithm is restored exactly.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/ieconv_analysis.py" "$build/tools/ieconv"
