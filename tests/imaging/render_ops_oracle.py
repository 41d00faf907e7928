#!/usr/bin/python3
# The 44 render operations written independently in numpy from their definitions, compared
# with the results our renderer wrote: for every operation, all 256 x 256 (source,
# destination) pairs on each channel. Input: a file of 45 blocks (operations 0..44), each
# 65536 pixels of 3 bytes b, g, r, pixel i = source s = i >> 8, destination d = i & 255.
import sys
import numpy as np

res = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(45, 65536, 3)
rc, gc, bc = (int(v) for v in sys.argv[2:5])
i = np.arange(65536)
s8 = (i >> 8).astype(np.int64)
d8 = (i & 255).astype(np.int64)
row = d8 & 1
# Channels in b, g, r order, as the pixels are stored.
S = np.stack([s8 ^ 0x5A, 255 - s8, s8], axis=1)
D = np.stack([255 - d8, d8 ^ 0xA5, d8], axis=1)
s, d = S, D


def sdiv(a, b):  # integer division of non-negative values
    return a // b


def guard(cond, when, other):
    return np.where(cond, when, other)


def safe(x):
    return np.where(x == 0, 1, x)


T = np.round(64 - 64 * np.cos(np.arange(256) * np.pi / 255)).astype(np.int64)


def hsl(c):
    r, g, b = c[:, 2] / 255.0, c[:, 1] / 255.0, c[:, 0] / 255.0
    mx = np.maximum(np.maximum(r, g), b)
    mn = np.minimum(np.minimum(r, g), b)
    L = (mx + mn) / 2
    dd = mx - mn
    gray = mx == mn
    dsafe = np.where(gray, 1, dd)
    S = np.where(L >= 0.5, dd / np.where(gray, 1, 2 - mx - mn), dd / np.where(gray, 1, mx + mn))
    H = np.where(mx == r, (g - b) / dsafe, np.where(mx == g, (b - r) / dsafe + 2, (r - g) / dsafe + 4))
    H = H / 6
    H = np.where(H < 0, H + 1, H)
    return np.where(gray, 0, H), np.where(gray, 0, S), L


def wrap(h):
    return np.where(h < 0, h + 1, np.where(h > 1, h - 1, h))


def hue2(h, m2, m1):
    h = wrap(h)
    return np.where(6 * h < 1, m1 + (m2 - m1) * 6 * h,
                    np.where(2 * h < 1, m2, np.where(3 * h < 2, m1 + (m2 - m1) * (2.0 / 3 - h) * 6, m1)))


def fromhsl(H, Sa, L):
    H = wrap(H)
    Sa = np.clip(Sa, 0, 1)
    L = np.clip(L, 0, 1)
    m2 = np.where(L > 0.5, L + Sa - L * Sa, L * (1 + Sa))
    m1 = 2 * L - m2
    by = lambda v: np.clip(np.round(v * 255), 0, 255)
    r = np.where(Sa == 0, by(L), by(hue2(H + 1.0 / 3, m2, m1)))
    g = np.where(Sa == 0, by(L), by(hue2(H, m2, m1)))
    b = np.where(Sa == 0, by(L), by(hue2(H - 1.0 / 3, m2, m1)))
    return np.stack([b, g, r], axis=1).astype(np.int64)


def ycc(c):
    R, G, B = c[:, 2].astype(float), c[:, 1].astype(float), c[:, 0].astype(float)
    cl = lambda v: np.clip(np.trunc(v), 0, 255)
    return cl(0.299 * R + 0.587 * G + 0.114 * B), cl(-0.16874 * R - 0.33126 * G + 0.5 * B + 128), \
        cl(0.5 * R - 0.41869 * G - 0.08131 * B + 128)


def exp(op):
    a = 255 - s  # complements used by several operations
    b = 255 - d
    per = {
        0: s,
        1: np.minimum(255, s + d),
        2: np.abs(d - s),
        3: np.minimum(255, d // np.maximum(1, s)),
        4: (d * s) >> 8,
        5: d | s, 6: d & s, 7: d ^ s,
        8: np.maximum(d, s), 9: np.minimum(d, s),
        10: (d + s) >> 1,
        11: np.trunc(255.0 - (b * a).astype(float) / 255.0),
        12: 255 - np.abs(255 - s - d),
        13: (s + d - ((s * d) >> 7)) & 255,
        14: np.where(d < 128, (s * d) >> 7, 255 - ((a * b) >> 7)),
        15: np.where(s < 128, (s * d) >> 7, 255 - ((a * b) >> 7)),
    }
    if op in per:
        return per[op]
    if op == 16:
        A, B = s / 255.0, d / 255.0
        x = np.where(A < 0.5, (1 - 2 * A) * B * B + 2 * A * B, np.sqrt(B) * (2 * A - 1) + 2 * B * (1 - A))
        return np.trunc(255 * x)
    if op == 17:
        m = (d * s) >> 8
        c = 255 - ((b * a) >> 8)
        return m + (((c - m) * d) >> 8)
    if op == 18: return guard(s == 255, 255, np.minimum(255, (d << 8) // safe(a)))
    if op == 19: return guard(s == 0, 0, np.maximum(0, 255 - (b << 8) // safe(s)))
    if op == 20: return guard(d == 255, 255, np.minimum(255, (s << 8) // safe(b)))
    if op == 21: return guard(d == 0, 0, np.maximum(0, 255 - (a << 8) // safe(d)))
    if op == 22:
        return np.where(s + d < 256, guard(s == 255, 255, np.minimum(255, (d << 7) // safe(a))),
                        np.maximum(0, 255 - (a << 7) // safe(d)))
    if op == 23:
        return np.where(s + d < 256, guard(d == 255, 255, np.minimum(255, (s << 7) // safe(b))),
                        np.maximum(0, 255 - (b << 7) // safe(s)))
    if op == 24: return guard(s == 255, 255, np.minimum(255, d * d // safe(a)))
    if op == 25: return guard(d == 255, 255, np.minimum(255, s * s // safe(b)))
    if op == 26: return guard(s == 0, 0, np.maximum(0, 255 - b * b // safe(s)))
    if op == 27: return guard(d == 0, 0, np.maximum(0, 255 - a * a // safe(d)))
    if op == 28: return np.clip(s + d - 256, 0, 255)
    if op == 29: return np.minimum(255, T[s] + T[d])
    if op == 30: return np.clip(d + 2 * s - 256, 0, 255)
    if op in (31, 32, 33):
        out = d.copy()
        ch = {31: 2, 32: 1, 33: 0}[op]
        out[:, ch] = s[:, ch]
        return out
    if op in (34, 35, 36, 37):
        sh, ss, sl = hsl(s)
        dh, ds, dl = hsl(d)
        return {34: lambda: fromhsl(sh, ds, dl), 35: lambda: fromhsl(dh, ss, dl),
                36: lambda: fromhsl(sh, ss, dl), 37: lambda: fromhsl(dh, ds, sl)}[op]()
    if op == 38:
        gray = lambda c: np.clip((c[:, 2] * rc + c[:, 1] * gc + c[:, 0] * bc) // 100, 0, 255)
        out = np.stack([gray(s), gray(s), gray(d)], axis=1)
        return out
    if op == 39:
        return np.stack([s[:, 0], s[:, 1], d[:, 2]], axis=1)
    if op == 40:
        dR, dG, dB = d[:, 2].astype(float), d[:, 1].astype(float), d[:, 0].astype(float)
        sR, sG, sB = s[:, 2].astype(float), s[:, 1].astype(float), s[:, 0].astype(float)
        R = 0.4561 * dR + 0.500484 * dG + 0.176381 * dB - 0.0434706 * sR - 0.0879388 * sG - 0.00155529 * sB
        G = -0.0400822 * dR - 0.0378246 * dG - 0.0157589 * dB + 0.378476 * sR + 0.73364 * sG - 0.0184503 * sB
        B = -0.0152161 * dR - 0.0205971 * dG - 0.00546856 * dB - 0.0721527 * sR - 0.112961 * sG + 1.2264 * sB
        cl = lambda v: np.clip(np.round(v), 0, 255)
        return np.stack([cl(B), cl(G), cl(R)], axis=1)
    if op == 41: return np.where((row == 0)[:, None], s, d)
    if op == 42: return np.where((row == 1)[:, None], s, d)
    if op == 43:
        sy, _, _ = ycc(s)
        _, dcb, dcr = ycc(d)
        cl = lambda v: np.clip(np.trunc(v), 0, 255)
        r = cl(sy + 1.402 * (dcr - 128))
        g = cl(sy - 0.34414 * (dcb - 128) - 0.71414 * (dcr - 128))
        b = cl(sy + 1.772 * (dcb - 128))
        return np.stack([b, g, r], axis=1)
    return d  # 44 and beyond: unchanged


bad = 0
for op in range(45):
    e = np.asarray(exp(op)).astype(np.int64)
    got = res[op].astype(np.int64)
    diff = np.nonzero(np.any(e != got, axis=1))[0]
    if len(diff):
        k = diff[0]
        print('op %d: %d pixels differ; first s=%d d=%d expected %s got %s' %
              (op, len(diff), k >> 8, k & 255, e[k].tolist(), got[k].tolist()))
        bad += 1
sys.exit(1 if bad else 0)
