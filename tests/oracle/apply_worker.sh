#!/usr/bin/env bash
# Starts the built worker and applies a recipe to an ImageMagick JPEG carrying EXIF and
# IPTC (written by exiftool) over pyzmq: the result against PIL, its metadata read back by
# exiftool, the process item and listings, the photo's move, the error replies that must
# write nothing, and two workers filling one process with same-named results at once.
set -euo pipefail
build="${1:?build dir}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/apply_worker.py" "$build"
