#!/usr/bin/env bash
# The frame node through fxapply, with the sample frame packed into a content package,
# against a renderer of its placement rules over PIL. Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/effects_frame.py" "$build/tools/fxapply"
