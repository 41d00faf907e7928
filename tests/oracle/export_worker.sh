#!/usr/bin/env bash
# Starts the built worker in the IO role and checks "transferRecipe" exports by walking
# the target folder (json, SHA-256, os.stat) and "dragfiles" replies, with pyzmq.
set -euo pipefail
build="${1:?build dir}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/export_worker.py" "$build"
