#!/usr/bin/env bash
# Starts the built worker beside a presets folder and a hand-made process store and talks
# to it with pyzmq and tools/pwk-request: books and recipes, process listing, metadata,
# item listing, saveFiles, deletion, and the names that must not leave the store.
set -euo pipefail
build="${1:?build dir}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/process_store.py" "$build"
