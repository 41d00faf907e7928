#!/usr/bin/env bash
# The mask and frame categories through tools/presets and the worker's localize mode,
# over fixture preset roots made with PIL. Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/toolbox_presets.py" "$build"
