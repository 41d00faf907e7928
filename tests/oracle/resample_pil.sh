#!/usr/bin/env bash
# Shrinks (Lanczos, Mitchell, linear, draft), a bilinear 20 degree rotation, 90 degree
# turns and integer translations of rastertool against python3-pil and vips on an opaque
# photo-like picture. Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/resample_pil.py" "$build/tools/rastertool"
