#!/usr/bin/env bash
# Recipe rows through fxapply, read back by PIL: the contour band type in every spelling of
# its name (canvas sizes), the corners of the 3D border, and integer keys holding numbers no
# integer holds (the recipe fails, nothing is written).
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/effects_recipe_rows.py" "$build/tools/fxapply"
