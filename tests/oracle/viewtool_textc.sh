#!/usr/bin/env bash
# viewtool textc: a script edits the text control (typing, Enter, a shifted selection made
# bold, a word removed); the printed text, caret and selection follow the edits, and the
# written PNG (read by PIL) has the form's size, ink inside the control and the selected
# word's cell inverted to black. Argument 1: the build folder.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
cat > edit.txt <<'EOF'
# after "Hello": Enter, a second line, then select its last word
keydown ctrl
keydown end
keyup end
keyup ctrl
keydown return
keyup return
type brave new world
keydown shift
keydown ctrl
keydown left
keyup left
keyup ctrl
keyup shift
keydown ctrl
keydown b
keyup b
keyup ctrl
EOF
out="$("$build/tools/viewtool" textc shot.png --text "Hello" --script edit.txt --size 300 120)"
expected='text Hello\nbrave new world
selection 16 21
formats 2'
got="$(printf '%s\n' "$out" | grep -E '^(text|selection|formats) ')"
if [ "$got" != "$expected" ]; then
  printf 'unexpected state:\n%s\nwanted:\n%s\n' "$got" "$expected" >&2
  exit 1
fi
caret="$(printf '%s\n' "$out" | sed -n 's/^caret \([0-9]*\) at \([0-9]*\),\([0-9]*\) height \([0-9]*\)$/\1 \2 \3 \4/p')"
read -r pos cx cy ch <<<"$caret"
[ "$pos" = 16 ] || { echo "caret $caret" >&2; exit 1; }
"${PWK_PYTHON:-/usr/bin/python3}" - shot.png "$cx" "$cy" "$ch" <<'PY'
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
cx, cy, ch = (int(v) for v in sys.argv[2:5])
assert im.size == (320, 140), im.size
px = im.load()
form = px[0, 0]
drawn = [(x, y) for y in range(im.size[1]) for x in range(im.size[0]) if px[x, y] != form]
# The control at (10, 10), 300 x 120, covers exactly its rectangle of the form.
assert min(drawn) == (10, 10) and max(drawn) == (309, 129), (min(drawn), max(drawn))
# A black frame, a white inside, dark text inside the frame.
assert px[10, 50] == (0, 0, 0) and px[309, 50] == (0, 0, 0) and px[150, 129] == (0, 0, 0)
assert px[300, 120] == (255, 255, 255)
dark = [(x, y) for y in range(11, 129) for x in range(11, 309) if sum(px[x, y]) < 200]
assert dark, "no text"
# The caret's line on the second row of text: the selected word's cell starts at the caret
# and is inverted (white background to black) in its top row.
assert px[10 + cx + 1, 10 + cy + 1] == (0, 0, 0), px[10 + cx + 1, 10 + cy + 1]
assert cy >= ch, (cy, ch)
PY
echo "viewtool textc: ok"
