#!/usr/bin/env bash
# TIFFs written by ieconv (pixel formats x compressions x depths, alpha, inserted and
# deleted pages) read by libtiff (tiffinfo -D, tiffdump, tiffcmp) and PIL.
# Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/tiff_writer.py" "$build/tools/ieconv"
