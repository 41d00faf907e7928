#!/usr/bin/python3
# An independent reader of the "TIEBITMAPRAW" layout: prints the header fields, the size
# checked against the layout, and a checksum of the pixel and alpha rows.
import struct, sys, zlib

d = open(sys.argv[1], 'rb').read()
assert d[:12] == b'TIEBITMAPRAW', 'signature'
ver, n = struct.unpack_from('<ii', d, 12)
p = 20 + 3 * n
pal = [tuple(d[20 + 3 * i:23 + 3 * i]) for i in range(n)]
w, h, pf, full, used, black, white = struct.unpack_from('<iiBBidd', d, p)
offs = struct.unpack_from('<4i', d, p + 30)
eco, contrast, align = struct.unpack_from('<Bii', d, p + 46)
bits = [0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32][pf]
rowlen = ((w * bits + align - 1) // align) * align // 8
rows = d[p + 55:p + 55 + rowlen * h]
q = p + 55 + rowlen * h
has_alpha = d[q]
q += 1
alpha_crc = 0
if has_alpha:
    arow = ((w * 8 + 31) // 32) * 4  # alpha channels keep the default 32-bit rows
    alpha_crc = zlib.crc32(d[q:q + arow * h])
    q += arow * h
    q += 1
assert q == len(d), 'length %d != %d' % (q, len(d))
print(ver, n, w, h, pf, full, used, black, white, *offs, eco, contrast, align, rowlen,
      zlib.crc32(rows), has_alpha, alpha_crc, len(d))
if n:
    print(*pal[min(n - 1, 5)])  # blue, green, red
