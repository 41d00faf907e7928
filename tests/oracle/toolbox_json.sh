#!/usr/bin/env bash
# The toolbox JSON of "getpresets" and the thumbnail assets: tools/presets json/asset
# against a model and PIL, pngcheck, and the worker answering python3-zmq requests.
set -euo pipefail
build="${1:?build dir}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/toolbox_json.py" "$build"
