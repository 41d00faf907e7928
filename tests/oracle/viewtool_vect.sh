#!/usr/bin/env bash
# viewtool shot --vector: a drawing script with every tool and an edited memo, replayed in a
# vector view; the objects against a Python model of the drawing rules and the frame
# against the object boxes (see viewtool_vect.py). Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/viewtool_vect.py" "$build"
