#!/usr/bin/env bash
# ieconv -op balances, warms, enhances and cuts wand masks out of a photo: each result
# against the numpy models of tests/imaging/tone_oracle.py. Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/ieconv_tone.py" "$build/tools/ieconv"
