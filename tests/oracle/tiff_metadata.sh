#!/usr/bin/env bash
# The TIFF reader's metadata against exiftool: EXIF, GPS, IPTC, XMP and ICC blocks written
# by exiftool into TIFFs of both byte orders, read back by ieconv, fields compared with
# exiftool -j -n. Argument 1: the build folder.
set -euo pipefail
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/tiff_metadata.py" "${1:?build folder}"
