#!/usr/bin/env bash
# Starts the built worker in the thumbnail and the IO role and checks the recipe pictures
# ("fxthumbnail", "dbthumb", "detail") with pyzmq, PIL and pngcheck.
set -euo pipefail
build="${1:?build dir}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/previews_worker.py" "$build"
