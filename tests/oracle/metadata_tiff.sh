#!/usr/bin/env bash
# The TIFF directory reader and rewriter, checked with exiv2, exiftool, libtiff's tools and
# PIL: `dnmeta tiff` lists what `exiv2 -pR` lists for TIFFs of ImageMagick and PIL (plain
# and LZW, 1-3 strips, several pages, big-endian, tiled) and for EXIF blocks with GPS,
# Interop and a thumbnail; the thumbnail equals exiftool's; rewritten files keep their
# pixels and pages and validate; an added IPTC tag reads back; a Canon-style maker note
# with offsets of its own still decodes.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/metadata_tiff.py" "$build/tools/dnmeta"
