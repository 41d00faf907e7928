#!/usr/bin/env bash
# Chamfer distance fields, their shaders and the contour and glow nodes against numpy and
# scipy's exact Euclidean distances.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/effects_sdf.py" "$build/tools/sdftool"
