#!/usr/bin/env bash
# The TIFF reader against PIL and tiff2rgba on a corpus made by ImageMagick, tiffcp and PIL
# at test time (every compression and layout tiffcp writes). Argument 1: the build folder.
set -euo pipefail
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/tiff_corpus.py" "${1:?build folder}"
