#!/usr/bin/env bash
# Metadata saved into raw-camera-like TIFFs (a SubIFDs array of two images, an EXIF
# directory with an Interop directory) by every metadata writer of dnmeta: libtiff still
# lists every directory, strips keep their bytes, exiftool -validate adds no warning and
# reads the written values and the Interop values back.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/metadata_tiff_subifd.py" "$build/tools/dnmeta"
