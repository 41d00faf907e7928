#!/usr/bin/env bash
# Time and peak memory of small files whose headers claim huge pictures, through the
# worker's loaders (tools/rastertool convert) and the image library's front end (tools/ieconv
# -io): fax TIFF pages of 16384 x 16383 in each coding with 600 bytes of noise, arithmetic-
# coded JPEG frames of 16000 x 16000 (sequential and progressive) with 300 bytes of noise,
# and a one-pixel GIF frame at (16000, 16000) on a one-pixel screen. Each file is under
# 4 KB; the goal is at most 5 s and 300 MB of peak resident memory each (measured with
# /usr/bin/time -v). Exits 1 when a run misses the goal.
# Then the files their bytes fill legally: a blank 16384 x 16383 Group 4 page (2 KB) and a
# blank 16000 x 16000 arithmetic-coded JPEG from cjpeg (a few hundred bytes), reported
# against one 32-bit picture (1 GB).
# Argument 1: a build folder with tools/rastertool and tools/ieconv (default build/release).
set -euo pipefail
build="${1:-build/release}"
rastertool="$build/tools/rastertool"
ieconv="$build/tools/ieconv"
for t in "$rastertool" "$ieconv"; do [ -x "$t" ] || { echo "claim files bench: $t not built"; exit 1; }; done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work" <<'EOF'
import struct, sys
out = sys.argv[1]
def garbage(n, seed=12345):
    x, b = seed, bytearray()
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        b.append(x >> 16 & 0xFF)
    return bytes(b)
def fax(comp, t4, w, h, data):
    d = data + b'\0' * (len(data) % 2)
    tags = [(256, 4, w), (257, 4, h), (258, 3, 1), (259, 3, comp), (262, 3, 0), (273, 4, 8), (277, 3, 1),
            (278, 4, h), (279, 4, len(data)), (292, 4, t4)][:10 if comp == 3 else 9]
    s = b'II*\0' + struct.pack('<I', 8 + len(d)) + d + struct.pack('<H', len(tags))
    for t, ty, v in tags:
        s += struct.pack('<HHIHH', t, ty, 1, v, 0) if ty == 3 else struct.pack('<HHII', t, ty, 1, v)
    return s + b'\0' * 4
def arith(w, h, prog, data):
    s = b'\xff\xd8\xff\xdb' + struct.pack('>H', 67) + b'\0' + b'\x08' * 64
    s += b'\xff' + bytes([0xCA if prog else 0xC9]) + struct.pack('>HBHHB', 11, 8, h, w, 1) + b'\x01\x11\x00'
    s += b'\xff\xda' + struct.pack('>HB', 8, 1) + b'\x01\x00' + (b'\0\0\0' if prog else b'\0\x3f\0')
    return s + data
gif = b'GIF89a' + struct.pack('<HH', 1, 1) + b'\xf7\0\0' + bytes(b for i in range(256) for b in (i, 255 - i, i * 7 & 255))
gif += b',' + struct.pack('<HHHH', 16000, 16000, 1, 1) + b'\0\x08\x04' + (256 | 1 << 9 | 257 << 18).to_bytes(4, 'little')
gif += b'\0;'
noise = garbage(600)
files = {'claim_mh.tif': fax(2, 0, 16384, 16383, noise), 'claim_g3.tif': fax(3, 0, 16384, 16383, noise),
         'claim_g3_2d.tif': fax(3, 1, 16384, 16383, noise), 'claim_g4.tif': fax(4, 0, 16384, 16383, noise),
         'claim_arith.jpg': arith(16000, 16000, False, garbage(300)),
         'claim_arith_prog.jpg': arith(16000, 16000, True, garbage(300)), 'claim_far_frame.gif': gif,
         'blank_g4.tif': fax(4, 0, 16384, 16383, b'\xff' * 2047 + b'\xfe')}
for name, b in files.items():
    open(out + '/' + name, 'wb').write(b)
open(out + '/white.pgm', 'wb').write(b'P5 16000 16000 255\n' + b'\xff' * (16000 * 16000))
EOF
/usr/bin/cjpeg -arithmetic -grayscale "$work/white.pgm" >"$work/blank_arith.jpg"
rm -f "$work/white.pgm"
peak() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }
secs() { sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$1" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }'; }
failed=0
run() {  # name, kind (claim|blank), tool label, command...
  local name="$1" kind="$2" label="$3"
  shift 3
  /usr/bin/time -v timeout 120 "$@" >"$work/log" 2>&1 || true
  local kb s
  kb=$(peak "$work/log")
  s=$(secs "$work/log")
  local verdict=""
  if [ "$kind" = claim ]; then
    if [ "$kb" -gt $((300 * 1024)) ] || awk -v s="$s" 'BEGIN { exit !(s > 5) }'; then
      verdict="  MISSES 5 s / 300 MB"
      failed=1
    fi
  fi
  printf '%-22s %-9s %6.2f s %8.1f MB%s\n' "$name" "$label" "$s" "$(echo "$kb / 1024" | bc -l)" "$verdict"
}
for f in claim_mh.tif claim_g3.tif claim_g3_2d.tif claim_g4.tif claim_arith.jpg claim_arith_prog.jpg claim_far_frame.gif \
         blank_g4.tif blank_arith.jpg; do
  kind=claim
  case "$f" in blank_*) kind=blank ;; esac
  run "$f ($(stat -c %s "$work/$f") B)" "$kind" rastertool "$rastertool" convert "$work/$f" "$work/out.bmp"
  rm -f "$work/out.bmp"
  run "$f" "$kind" ieconv "$ieconv" -io "$work/$f" "$work/out.bmp"
  rm -f "$work/out.bmp"
done
exit "$failed"
