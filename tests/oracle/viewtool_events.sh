#!/usr/bin/env bash
# viewtool shot --events: scripted rectangle, lasso and layer drags against numpy (see
# viewtool_events.py).
# Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/viewtool_events.py" "$build"
