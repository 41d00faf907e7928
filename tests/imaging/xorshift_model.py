"""A Python model of the xorshift-128 generator: for each seed given on the command line
(a number, "s:TEXT" for a text seed, or "q:A,B,C,D" for four words) prints 6 32-bit draws
and one 64-bit draw made of the next two, on one line."""
import os
import sys

M = 0xFFFFFFFF
START = (123456789, 362436069, 521288629, 88675123)

for arg in sys.argv[1:]:
    if arg.startswith("s:"):
        x, y, z, w = START
        for b in os.fsencode(arg[2:]):
            x, y, z, w = x ^ b, y ^ (b << 8), z ^ (b << 16), w ^ (b << 24)
    elif arg.startswith("q:"):
        x, y, z, w = (int(v) for v in arg[2:].split(","))
    else:
        s = int(arg)
        x, y, z, w = s ^ START[0], ((s << 8) & M) ^ START[1], ((s << 16) & M) ^ START[2], ((s << 24) & M) ^ START[3]
    out = []
    for _ in range(8):
        t = (x ^ (x << 11)) & M
        x, y, z = y, z, w
        w = (w ^ (w >> 19) ^ t ^ (t >> 8)) & M
        out.append(w)
    v = out[6] | (out[7] << 32)
    if v >= 1 << 63:
        v -= 1 << 64
    print(" ".join(str(o) for o in out[:6]), v)
