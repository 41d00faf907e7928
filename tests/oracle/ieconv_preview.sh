#!/usr/bin/env bash
# ieconv preview: where the picture lands on the previewed page for each size, and the
# dotted margin frame, checked with PIL against the layout rules written again in Python
# (see ieconv_preview.py). Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/ieconv_preview.py" "$build"
