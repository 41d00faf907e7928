#!/usr/bin/env bash
# Image parameter records of versions 0, 44 and 52 written by an independent Python
# writer from the record layout, read with `ieconv -params` and compared name by name.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/ioparams_stream.py" "$build/tools/ieconv"
