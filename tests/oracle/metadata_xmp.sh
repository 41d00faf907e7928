#!/usr/bin/env bash
# XMP packets through `dnmeta xmp` and `dnmeta xmp-write`, checked with exiftool, exiv2,
# xmllint and PIL: packets made by exiftool and exiv2 pass through byte for byte (plus one
# blank), generated packets are well-formed and read back in both tools, image data and
# EXIF stay, hostile packets change nothing.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/metadata_xmp.py" "$build/tools/dnmeta"
