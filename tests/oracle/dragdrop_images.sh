#!/usr/bin/env bash
# The byte images of the drag-and-drop formats, read back by independent readers: Python's
# struct for DWORD, GUID, ANSI and line-list images, drop descriptions and UTF-16 name
# lists, and olefile for the compound file a storage medium becomes; the format map printed
# in its order. Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/dragdrop_images.py" "$build/tools/dragdrop"
