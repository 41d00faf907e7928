#!/usr/bin/env bash
# The dragdrop tool on wrong arguments: each ends with status 1 and one line on stderr (no
# abort, no uncaught exception), and the same commands with good arguments still succeed.
# Argument 1: the build folder.
set -uo pipefail
build="${1:?build folder}"
tool="$build/tools/dragdrop"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail=0
bad() {
  "$tool" "$@" > /dev/null 2> "$work/err"
  local st=$? lines
  lines="$(wc -l < "$work/err")"
  if [ "$st" != 1 ] || [ "$lines" != 1 ]; then
    echo "FAIL: dragdrop $* -> status $st, $lines stderr lines:"; cat "$work/err"; fail=1
  fi
}
good() {
  if ! "$tool" "$@" > /dev/null 2> "$work/err"; then echo "FAIL: dragdrop $* failed:"; cat "$work/err"; fail=1; fi
}
bad encode dword "$work/o" notanumber
bad encode dword "$work/o" 12abc
bad encode dword "$work/o" 0x100000000
bad encode dword "$work/o" -5
bad encode dropdesc "$work/o" x message insert
bad encode dropdesc "$work/o" 99999999999 message insert
bad encode descriptors "$work/o" ansi a.txt:zz
bad encode descriptors "$work/o" unicode a.txt:1:2:x
bad encode storage "$work/o" a=@lots
good encode dword "$work/o" 0x10
good encode dropdesc "$work/o" -1 message insert
good encode descriptors "$work/o" ansi a.txt:12:3:32
exit $fail
