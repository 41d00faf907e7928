#!/usr/bin/env bash
# Starts the built worker and applies a recipe over pyzmq to photos whose XMP exiftool wrote
# as UTF-16 and as Extended XMP, and to one with a packet without wrapper: every result keeps
# its title and keywords (exiftool -XMP:Title -XMP:Subject) and the whole XMP of its source.
set -euo pipefail
build="${1:?build dir}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/apply_xmp_worker.py" "$build"
