#!/usr/bin/env bash
# File group descriptors of both forms checked against Python struct readers and writers, and
# virtual files dragged from the tool: descriptors and contents as a target receives them.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/dragdrop_descriptors.py" "$build/tools/dragdrop"
