#!/usr/bin/env bash
# What the tools say: --help and -h on every tool, wrong usage, and the failures that end
# with one line on stderr and a non-zero exit (see tool_messages.py).
# Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 "$here/tool_messages.py" "$build"
