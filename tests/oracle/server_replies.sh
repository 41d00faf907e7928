#!/usr/bin/env bash
# The worker's exact reply frames for a table of requests (keepalives, malformed requests,
# members missing, unknown tasks, cancelled ids, ordinary requests), asked with pyzmq; the
# order of one client's replies, and 64 clients at once.
set -euo pipefail
build="${1:?build dir}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/server_replies.py" "$build"
