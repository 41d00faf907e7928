#!/usr/bin/env bash
# Every task name against the real worker in -mode io, -mode thumbnail and on the control
# port, with pyzmq as the host; thumbnails checked with PIL and pngcheck.
set -euo pipefail
build="${1:?build dir}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/worker_tasks.py" "$build"
