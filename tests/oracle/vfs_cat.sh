#!/usr/bin/env bash
# vfs-cat and dnf-dump on containers written by Python from their layouts alone (the seed
# corpus of the container fuzzer): vfs-cat prints stored files of a packager container,
# also of one appended to a program, and the program's resources; dnf-dump names both
# container kinds and passes a file container's header checksum.
# Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
src="$(cd "$(dirname "$0")/../.." && pwd)"
cat_tool="$build/tools/vfs-cat"
dump="$build/tools/dnf-dump"
corpus="$src/fuzz/corpus/containers"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "vfs_cat: $*" >&2; exit 1; }

"$cat_tool" res://Logo > logo.out
cmp -s logo.out "$src/resources/RCDATA/Logo" || fail "res://Logo differs"
[ "$("$cat_tool" '*resource\name=PwkTest.json')" = '{"test":true}' ] || fail "resource syntax"
if "$cat_tool" res://Missing > /dev/null 2>&1; then fail "res://Missing answered"; fi

cp "$corpus/seed1-packager" lib.pak
[ "$("$cat_tool" "$work/lib.pak|a.txt")" = "hello" ] || fail "lib.pak|a.txt"
"$cat_tool" "$work/lib.pak|IMG/B.PNG" | cmp -s - <(printf '\x89PNG'; head -c 20 /dev/zero) || fail "lib.pak|IMG/B.PNG"
if "$cat_tool" "$work/lib.pak|missing" > /dev/null 2>&1; then fail "missing stored file answered"; fi
cp "$corpus/seed2-exe" prog
[ "$("$cat_tool" "$work/prog|a.txt")" = "hello" ] || fail "prog|a.txt"
printf 'plain' > plain.txt
[ "$("$cat_tool" "$work/plain.txt")" = "plain" ] || fail "plain file"

"$dump" lib.pak > dump1.txt
grep -q '^kind: packager container$' dump1.txt || fail "packager kind"
grep -q 'list item TPackageFileListItem: "img/b.png" at 132, size 24' dump1.txt || fail "list item"
"$dump" "$corpus/seed3-filecontainer" > dump2.txt
grep -q '^kind: file container$' dump2.txt || fail "file container kind"
grep -q 'checksum ok' dump2.txt || fail "checksum"
grep -q 'content 7 bytes' dump2.txt || fail "content"
# One changed digit of the checksum is reported.
sed 's/042f5b3b/042f5b3c/' "$corpus/seed3-filecontainer" > tampered
"$dump" tampered | grep -q 'checksum does not match' || fail "tampered checksum"
echo "vfs_cat: ok"
