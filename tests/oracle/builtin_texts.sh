#!/usr/bin/env bash
# Every built-in German text of the sources reaches the user through the translation path
# (a resource string, or a call of the translation routines). Argument 1: the build folder
# (unused: the sources are scanned).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"${PWK_PYTHON:-/usr/bin/python3}" "$here/builtin_texts.py" "$here/../.."
