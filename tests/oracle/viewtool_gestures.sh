#!/usr/bin/env bash
# viewtool gestures: gesture records packed by Python's struct module (an independent
# statement of the 48-byte layout) reach the view as the messages and fields they say,
# the view's configuration is logged, and bad files are refused naming the fault (see
# viewtool_gestures.py). Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/viewtool_gestures.py" "$build"
