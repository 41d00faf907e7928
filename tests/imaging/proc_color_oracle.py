# Checks the library's HSL pair against Python's colorsys and its integer HSV against the
# oracles' model (tests/oracle/proc_models.py). Input: a text file written by the test (one
# record per line).
#   L r g b H S L          RGB -> HSL (doubles)
#   R h s l r g b          HSL -> RGB
#   V r g b H S V          RGB -> integer HSV
#   W h s v r g b          integer HSV -> RGB
import colorsys
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "oracle"))
from proc_models import hsv_to_rgb, rgb_to_hsv  # noqa: E402


def rnd(x):
    return int(round(x))  # Python rounds halves to even, as the library does


def near_half(x):
    return abs((x % 1.0) - 0.5) < 1e-9


bad = 0
count = 0
for line in open(sys.argv[1]):
    f = line.split()
    kind, a = f[0], f[1:]
    count += 1
    if kind == "L":
        r, g, b = (int(x) for x in a[:3])
        H, S, L = (float(x) for x in a[3:])
        h, l, s = colorsys.rgb_to_hls(r / 255, g / 255, b / 255)
        if abs(h - H) > 1e-9 and abs(abs(h - H) - 1) > 1e-9 or abs(s - S) > 1e-9 or abs(l - L) > 1e-9:
            bad += 1
            print("HSL", r, g, b, "got", H, S, L, "want", h, s, l)
    elif kind == "R":
        h, s, l = (float(x) for x in a[:3])
        got = tuple(int(x) for x in a[3:])
        want = colorsys.hls_to_rgb(h, l, s)
        for gv, wv in zip(got, want):
            if gv != rnd(wv * 255) and not near_half(wv * 255):
                bad += 1
                print("RGB", h, s, l, "got", got, "want", [w * 255 for w in want])
                break
    elif kind == "V":
        r, g, b = (int(x) for x in a[:3])
        got = tuple(int(x) for x in a[3:])
        if got != rgb_to_hsv(r, g, b):
            bad += 1
            print("HSV", r, g, b, "got", got, "want", rgb_to_hsv(r, g, b))
    elif kind == "W":
        h, s, v = (int(x) for x in a[:3])
        got = tuple(int(x) for x in a[3:])
        if got != hsv_to_rgb(h, s, v):
            bad += 1
            print("HSV->RGB", h, s, v, "got", got, "want", hsv_to_rgb(h, s, v))
    if bad > 20:
        break
if count < 1000:
    print("too few records", count)
    bad += 1
sys.exit(1 if bad else 0)
