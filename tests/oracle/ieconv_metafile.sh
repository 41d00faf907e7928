#!/usr/bin/env bash
# WMF and EMF pictures through tools/ieconv: the test pictures of the metafile tests,
# rasterised at their own size and at twice it, equal their numpy/shapely model (read back
# with PIL); a merge paints over a picture and leaves the rest.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/ieconv_metafile.py" "$build/tools/ieconv"
