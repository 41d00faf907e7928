#!/usr/bin/env bash
# Starts the built worker and sends it TIFFs of every orientation 1-8 and JPEGs of the same
# orientations (made by PIL): "apply" must turn each TIFF upright exactly as it turns the
# JPEG (PIL's exif_transpose the oracle), and "ufthumb" must show the TIFF upright too.
set -euo pipefail
build="${1:?build dir}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/tiff_orientation.py" "$build"
