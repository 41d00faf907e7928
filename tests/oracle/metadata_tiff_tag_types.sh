#!/usr/bin/env bash
# The types the metadata library gives the XMP (700) and IPTC (33723) tags it writes into
# TIFFs (`dnmeta xmp-write`, `dnmeta iptc-write`), in files of PIL, tiffcp -B and exiftool of
# both byte orders: XMP as BYTE, IPTC in the type the file had for it (LONG, UNDEFINED or
# BYTE) and LONG when new; exiftool -validate warns of no non-standard format, libtiff's
# tiffinfo takes both tags, and both read back the values, the IPTC bytes in their order in
# big-endian files too. Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec /usr/bin/python3 "$(dirname "$0")/metadata_tiff_tag_types.py" "$build/tools/dnmeta"
