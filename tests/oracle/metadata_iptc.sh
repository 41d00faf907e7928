#!/usr/bin/env bash
# IPTC reading and writing of dnmeta checked with exiftool and exiv2: IPTC written by
# them into JPEGs, PSDs and TIFFs (also big-endian) lists as they list it, an unchanged
# load saves the same IIM bytes, and what `dnmeta iptc-write` writes reads back in both,
# keeps the other Photoshop resources and leaves the pixels alone.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/metadata_iptc.py" "$build/tools/dnmeta"
