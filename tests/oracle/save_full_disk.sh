#!/usr/bin/env bash
# Saves of the tools (viewtool save steps, ieconv's writers and edits, dnmeta's edits) when
# the disk fills: the old file stays byte for byte, nothing is left beside it, the cause is
# named; when it does not, links, hard links and modes survive, and a writable file in a
# read-only folder is saved (see save_full_disk.py). Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/save_full_disk.py" "$build"
