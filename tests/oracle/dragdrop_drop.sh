#!/usr/bin/env bash
# Virtual files dropped by the tool onto a drop target: the files it writes equal the dragged
# ones by hash, and the descriptor blocks the target read match a Python struct reader.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/dragdrop_drop.py" "$build/tools/dragdrop"
