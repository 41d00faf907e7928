#!/usr/bin/env bash
# A real IO worker with -workerThreads 2 hands each request to a free thread: keepalives are
# answered while a long apply runs, and requests queue (all answered, a cancelled one with
# 111) while both threads are busy (see worker_free_thread.py).
set -euo pipefail
build="${1:?build dir}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/worker_free_thread.py" "$build"
