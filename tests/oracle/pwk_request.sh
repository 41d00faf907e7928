#!/usr/bin/env bash
# tools/pwk-request against stand-in workers of both roles: the choice of the worker by the
# task, --pid, and the one-line messages when no reply comes (see pwk_request.py).
# Argument 1: the build folder (not used: the tool is a script of the source tree).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"${PWK_PYTHON:-/usr/bin/python3}" "$here/pwk_request.py"
