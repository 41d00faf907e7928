#!/usr/bin/env bash
# Every recipe of the effect gallery renders over a photo in both qualities, and the contact
# sheet shows them all; PIL reads what fxapply wrote.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/effects_gallery.py" "$build/tools/fxapply" "$(dirname "$0")/../../tools/gallery"
