#!/usr/bin/env bash
# Starts the built worker and talks to it with pyzmq: ports and port file, keepalive,
# cancellation, malformed requests, -devPort, stop by SIGTERM and Ctrl+C, and the exit codes.
set -euo pipefail
build="${1:?build dir}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/server_worker.py" "$build"
