#!/usr/bin/env bash
# The metadata library's JPEG and Photoshop reading and its APP1 rewriting, checked with
# exiv2, exiftool and PIL: segment lists equal `exiv2 -pS`, rewritten files keep every
# segment in its place (the EXIF and XMP ones replaced there), their image bytes and pixels,
# and carry the new blocks as exiftool reads them, Adobe resource
# blocks match `exiftool -v3`, PSD sizes and modes match PIL.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/metadata_jpeg.py" "$build/tools/dnmeta"
