#!/usr/bin/env bash
# The drop source's formats read back by independent readers: Python's struct for DROPFILES,
# name lists and the shell's ID-list array joined back to paths, codecs for the text images
# (cp1252, cp850, utf-16-le), unrtf for MakeRTF, PIL for a CF_DIB a target sets; then the
# real worker's "dragfiles" driven through DN_DRAG_SCRIPT from python3-zmq. Argument 1: the
# build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/dragdrop_source.py" "$build"
