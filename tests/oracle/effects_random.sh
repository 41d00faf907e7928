#!/usr/bin/env bash
# The seeded generator (fxapply --random) against a Python xorshift. Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/effects_random.py" "$build/tools/fxapply"
