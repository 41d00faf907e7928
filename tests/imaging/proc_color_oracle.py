# Checks the library's HSL pair against Python's colorsys and its integer HSV against a
# direct model. Input: a text file written by the test (one record per line).
#   L r g b H S L          RGB -> HSL (doubles)
#   R h s l r g b          HSL -> RGB
#   V r g b H S V          RGB -> integer HSV
#   W h s v r g b          integer HSV -> RGB
import colorsys
import sys


def rnd(x):
    return int(round(x))  # Python rounds halves to even, as the library does


def near_half(x):
    return abs((x % 1.0) - 0.5) < 1e-9


def hsv_model(r, g, b):
    r, g, b = (rnd(c / 255 * 99) for c in (r, g, b))
    mx, mn = max(r, g, b), min(r, g, b)
    v = mx
    s = 0 if mx == 0 else int((mx - mn) * 99 / mx)
    if s == 0:
        return 0, s, v
    d = mx - mn
    tdiv = lambda a, b: int(a / b)  # truncates toward zero
    if r == mx:
        h = tdiv((g - b) * 60, d)
    elif g == mx:
        h = tdiv((b - r) * 60, d) + 120
    else:
        h = tdiv((r - g) * 60, d) + 240
    if h < 0:
        h += 360
    return h, s, v


def hsv_to_rgb_model(h, s, v):
    if h < 0:
        h += 360
    elif h > 359:
        h -= 360
    s = min(max(s, 0), 99)
    v = min(max(v, 0), 99)
    if s == 0:
        c = (v, v, v)
    else:
        if h == 360:
            h = 0
        sec, f = h // 60, h % 60
        p = v - s * v // 99
        q = v - s * v * f // 5940
        t = v - s * v * (60 - f) // 5940
        c = [(v, t, p), (q, v, p), (p, v, t), (p, q, v), (t, p, v), (v, p, q)][sec]
    return tuple(rnd(x / 99 * 255) for x in c)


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
        if got != hsv_model(r, g, b):
            bad += 1
            print("HSV", r, g, b, "got", got, "want", hsv_model(r, g, b))
    elif kind == "W":
        h, s, v = (int(x) for x in a[:3])
        got = tuple(int(x) for x in a[3:])
        if got != hsv_to_rgb_model(h, s, v):
            bad += 1
            print("HSV->RGB", h, s, v, "got", got, "want", hsv_to_rgb_model(h, s, v))
    if bad > 20:
        break
if count < 1000:
    print("too few records", count)
    bad += 1
sys.exit(1 if bad else 0)
