#!/usr/bin/env bash
# viewtool shot --objects: a drawing made with ezdxf drawn over a photo, against the DXF
# mapping (see viewtool_objects.py). Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/viewtool_objects.py" "$build"
