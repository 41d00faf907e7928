#!/usr/bin/env bash
# Compares the JSON library with Python's json module over a generated set of documents.
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tests="$build/tests/json_tests"
[ -x "$tests" ] || { echo "json oracle: $tests not built"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"${PWK_PYTHON:-/usr/bin/python3}" "$here/json_oracle.py" generate "$work"
JSON_ORACLE_DIR="$work" "$tests" --gtest_filter='JsonOracle.*' --gtest_also_run_disabled_tests --gtest_brief=1
"${PWK_PYTHON:-/usr/bin/python3}" "$here/json_oracle.py" check "$work"
