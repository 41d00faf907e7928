#!/usr/bin/env bash
# Stored effect trees (fxapply --resave, fxapply TREE IN OUT) against a Python reader and
# writer of the layout. Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/effects_tree.py" "$build/tools/fxapply"
