#!/usr/bin/env bash
# Recipe JSON through fxapply against Python json, numpy, PIL and ImageMagick.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/effects_recipe.py" "$build/tools/fxapply"
