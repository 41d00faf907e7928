#!/usr/bin/env bash
# The image view mid-transition (viewtool shot --transition) against the effect rules in
# numpy, and ieconv transition -panzoom paths over a ringed picture (see view_transition.py).
# Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/view_transition.py" "$build"
