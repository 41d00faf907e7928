#!/usr/bin/env bash
# The IO worker's writing tasks (updateprocessesmeta, saveFiles, deletefiles, deleteprocess,
# apply, transferRecipe) on read-only folders (the worker as uid 65534) and on a full disk
# (small tmpfs mounts in a namespace of their own, or a file size limit): each answers error
# 105 naming the file and the cause (see worker_write_failures.py).
set -euo pipefail
build="${1:?build dir}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/worker_write_failures.py" "$build"
