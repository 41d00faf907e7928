#!/usr/bin/env bash
# With TMPDIR naming a folder that does not exist, every test executable creates it at
# start, as the worker does, and the tests that write temporary files pass.
set -euo pipefail
build="${1:?build dir}"
base="$(mktemp -d)"
trap 'rm -rf "$base"' EXIT
status=0
# Tests that write below the temporary folder, from several executables.
filter='FoldersTempDir.*:DNFStreamFormat.*:JsonParserStream.*:JsonWriter.*:FileSystemHandlerTest.*:PortFileTest.*'
for exe in "$build"/tests/*_tests; do
  [ -x "$exe" ] || continue
  name="$(basename "$exe")"
  tmp="$base/$name/missing/tmp"
  TMPDIR="$tmp" "$exe" --gtest_list_tests >/dev/null
  if [ ! -d "$tmp" ]; then
    echo "FAIL: $name did not create the missing temporary folder"
    status=1
    continue
  fi
  rm -rf "$base/$name"
  if ! TMPDIR="$tmp" "$exe" --gtest_filter="$filter" >"$base/$name.log" 2>&1; then
    echo "FAIL: $name with a missing temporary folder"
    grep -E '^\[  FAILED  \]' "$base/$name.log" || tail -n 20 "$base/$name.log"
    status=1
  fi
done
exit $status
