#!/usr/bin/env bash
# ieconv -tags against tiffdump: files made by PIL and tiffcp (little- and big-endian,
# BigTIFF, several pages, strips and tiles, LZW), a hand-built file with every field type,
# SubIFDs and a looping chain, and EXIF blocks written by exiftool (both byte orders, their
# EXIF, GPS and Interoperability directories). Argument 1: the build folder.
set -euo pipefail
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/tiff_tags.py" "${1:?build folder}"
