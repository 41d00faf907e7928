#!/usr/bin/env bash
# Maker notes of each known layout (Sony, Nikon with its own TIFF header in both orders,
# Casio's big-endian one, Panasonic, Fujifilm's IFD offset) in little- and big-endian TIFFs
# built by a Python script: ieconv -tags -makernote lists the values exiftool -a -n
# -MakerNotes:all reads. Argument 1: the build folder.
set -euo pipefail
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/tiff_makernotes.py" "${1:?build folder}"
