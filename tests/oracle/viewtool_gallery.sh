#!/usr/bin/env bash
# viewtool gallery: the window canvas's pen modes, dotted pens and hatch brushes against
# numpy, the font sheet's internal leading against PIL's FreeType metrics (see
# viewtool_gallery.py); viewtool events replays a script. Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/viewtool_gallery.py" "$build"
