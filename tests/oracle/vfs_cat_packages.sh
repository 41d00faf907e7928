#!/usr/bin/env bash
# vfs-cat reads package, zip and mounted "app" names: a package written by the
# independent writer script (tests/vfs/dnpkg_writer.py) with a manifest mount point, and
# an archive made with /usr/bin/zip, in a folder with a blank; every byte read must equal
# the source file (for the zip entry: what unzip -p gives).
# Argument 1: the build folder.
set -euo pipefail
build="${1:?build folder}"
cat_tool="$build/tools/vfs-cat"
src="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/pk" "$work/My Files/img"
head -c 70000 /dev/urandom > "$work/My Files/img/a.jpg"
printf 'frame bytes\n' > "$work/frame.txt"
"${PWK_PYTHON:-/usr/bin/python3}" - "$work" <<'PY'
import json, sys
work = sys.argv[1]
manifest = {"package": {"uuid": "0d3c5a1e-1111-4222-8333-944455556666",
                        "mountpoints": [{"source": "/", "target": "presets/frames"}]}}
desc = {"entries": [
    {"path": "Gold/Frame.png", "hex": open(work + "/My Files/img/a.jpg", "rb").read().hex()},
    {"path": "gold/readme.txt", "text": "frame bytes\n"},
    {"path": "package.json", "text": json.dumps(manifest)}]}
json.dump(desc, open(work + "/layout.json", "w"))
PY
"${PWK_PYTHON:-/usr/bin/python3}" "$src/tests/vfs/dnpkg_writer.py" "$work/pk/frames.dnpkg" "$work/layout.json"
(cd "$work/My Files" && /usr/bin/zip -q -r -9 "$work/My Files/pics.zip" img)

fail=0
check() {  # expected-file uri...
  local expected="$1"; shift
  if ! "$cat_tool" -p "$work/pk" "$@" | cmp -s - "$expected"; then
    echo "vfs_cat: $* differs from $expected"; fail=1
  fi
}
check "$work/My Files/img/a.jpg" "package://[frames.dnpkg]/Gold/Frame.png"
check "$work/My Files/img/a.jpg" "package://[FRAMES.DNPKG]/gold/frame.png"
check "$work/frame.txt" "app://presets/frames/gold/readme.txt"
check "$work/My Files/img/a.jpg" "app://presets/frames/GOLD/frame.png"
/usr/bin/unzip -p "$work/My Files/pics.zip" img/a.jpg > "$work/unzipped"
check "$work/unzipped" "zip://[$work/My%20Files/pics.zip]/img/a.jpg"
check "$work/unzipped" "zip://[$work/My%20Files/pics.zip]/IMG/A.JPG"
if "$cat_tool" "package://[frames.dnpkg]/nothing.png" > /dev/null 2>&1; then
  echo "vfs_cat: a missing name was read"; fail=1
fi
[ "$fail" -eq 0 ] && echo "vfs_cat: all names read back equal"
exit "$fail"
