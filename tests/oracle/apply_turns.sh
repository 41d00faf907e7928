#!/usr/bin/env bash
# Quarter turns through the worker's "apply" task against numpy's rot90 at odd and even
# sizes (every pixel and its alpha exact), result names of photos with dots in their names,
# and fxapply's results named by the extension of a MIME target format.
set -euo pipefail
build="${1:?build dir}"
exec "${PWK_PYTHON:-/usr/bin/python3}" "$(dirname "$0")/apply_turns.py" "$build"
