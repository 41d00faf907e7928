#!/usr/bin/python3
"""Plain models of the resampling routines, computed exactly as their descriptions say
(contributor lists and both convolution passes, the area-interpolating resamplers, fast
linear, projections and the 1-bit box scaler), compared sample for sample with what the
engine wrote.

usage: resample_model.py DIR   (DIR/cases.txt: "name kind filter bits Ws Hs Wd Hd [alpha]";
DIR/name.src, DIR/name.out, DIR/name.alpha: rows top first, tightly packed; 16-bit samples
little-endian; 1-bit pixels one byte 0/1 each). Prints "ALL OK n" or the first mismatches.
"""
import math
import os
import sys

import numpy as np


# ---- kernels (the same expressions as the engine's) ----------------------------------
def triangle(x):
    ax = abs(x)
    return 1 - ax if ax < 1 else 0.0


def hermite(x):
    ax = abs(x)
    return (2 * ax - 3) * x * x + 1 if ax < 1 else 0.0


def bell(x):
    ax = abs(x)
    if ax < 0.5:
        return 0.75 - x * x
    if ax < 1.5:
        return 0.5 * (ax - 1.5) * (ax - 1.5)
    return 0.0


def bspline(x):
    ax = abs(x)
    if ax < 1:
        return ax * ax * ax / 2 - x * x + 2.0 / 3.0
    if ax < 2:
        t = 2 - ax
        return t * t * t / 6
    return 0.0


def sinc(x):
    if x == 0:
        return 1.0
    px = math.pi * x
    return math.sin(px) / px


def lanczos3(x):
    return sinc(x) * sinc(x / 3) if abs(x) < 3 else 0.0


def mitchell(x):
    ax = abs(x)
    if ax < 1:
        return (7 * ax * ax * ax - 12 * x * x + 16.0 / 3.0) / 6
    if ax < 2:
        return (-7.0 / 3.0 * ax * ax * ax + 12 * x * x - 20 * ax + 32.0 / 3.0) / 6
    return 0.0


def box(x):
    return 1.0 if -0.5 < x <= 0.5 else 0.0


def linear(x):
    if -1 <= x < 0:
        return x + 1
    if 0 <= x < 1:
        return 1 - x
    return 0.0


KERNELS = {1: (triangle, 1.0), 2: (hermite, 1.0), 3: (bell, 1.5), 4: (bspline, 2.0), 5: (lanczos3, 3.0),
           6: (mitchell, 2.0), 7: (box, 1.0), 8: (linear, 1.0)}


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def clamp(v, hi):
    return 0 if v < 0 else hi if v > hi else v


def scale(n, m):
    return m / n if n == 1 or m == 1 else (m - 1) / (n - 1)


def contributors(n, m, s, kern):
    k, support = kern
    down = s < 1
    r = support / s if down else support
    f = 1 / s if down else 1.0
    out = []
    for i in range(m):
        c = i / s
        pairs = []
        for j in range(math.floor(c - r), math.ceil(c + r) + 1):
            w = k((c - j) / f) * 256 / f if down else k(c - j) * 256
            w = int(round(w))
            if w == 0:
                continue
            p = -j if j < 0 else (2 * n - j - 1 if j >= n else j)
            pairs.append((min(max(p, 0), n - 1), w))
        if not pairs:
            pairs = [(min(max(math.floor(c + 0.5), 0), n - 1), 1)]
        out.append(pairs)
    return out


def norm(T, S, hi, thread):
    if S != 0:
        return clamp(tdiv(T, S), hi)
    if thread:
        return clamp(tdiv(T, 256), hi)
    return clamp((T & 0xFFFFFFFF) >> 8, hi)


def convolve(src, filt, Wd, Hd, hi, thread_rule):
    """src: H x W x C integer array."""
    Hs, Ws, C = src.shape
    kern = KERNELS[filt]
    cols = contributors(Ws, Wd, scale(Ws, Wd), kern)
    work = np.zeros((Hs, Wd, C), dtype=np.int64)
    for y in range(Hs):
        for x in range(Wd):
            S = sum(w for _, w in cols[x])
            for c in range(C):
                T = sum(w * int(src[y, p, c]) for p, w in cols[x])
                work[y, x, c] = norm(T, S, hi, thread_rule)
    rows = contributors(Hs, Hd, scale(Hs, Hd), kern)
    out = np.zeros((Hd, Wd, C), dtype=np.int64)
    for y in range(Hd):
        S = sum(w for _, w in rows[y])
        acc = np.zeros((Wd, C), dtype=np.int64)
        for p, w in rows[y]:
            acc += w * work[min(max(p, 0), Hs - 1)]
        for x in range(Wd):
            for c in range(C):
                out[y, x, c] = norm(int(acc[x, c]), S, hi, False)
    return out


# ---- area-interpolating resamplers -----------------------------------------------------
def cubic_kernel(x):
    ax = -x if x < 0 else x
    x2 = x * x
    x3 = ax * ax * ax
    if ax <= 1:
        return x3 - 2 * x2 + 1
    if ax <= 2:
        return -x3 + 5 * x2 - 8 * ax + 4
    return 0.0


def cubic(a, b, c, d, mx, mn, t):
    v = a * cubic_kernel(t + 1) + b * cubic_kernel(t) + c * cubic_kernel(t - 1) + d * cubic_kernel(t - 2)
    return mn if v < mn else mx if v > mx else v


def pieces(n, m, ratio):
    out = []
    pos = 0.0
    I = 0
    a = 0
    k = 1
    while a < m:
        D = k * ratio
        B = I + 1.0
        if D > B + 0.0001 and I < n - 1:
            out.append((B - pos, I, a))
            pos = B
            I += 1
        else:
            out.append((D - pos, min(I, n - 1), a))
            pos = D
            a += 1
            k += 1
    return out


def axis(n, m):
    """One axis of the area resamplers: ('box', ratio, {dst: [(src, length)]}) when reducing
    (or equal), else ('interp', 1, {dst: (I, f)}): the footprint's centre (a + 0.5) n/m - 0.5
    in pixel indexes, the border pixel repeated beyond the ends."""
    r = n / m
    if r >= 1:
        taps = {a: [] for a in range(m)}
        for ln, I, a in pieces(n, m, r):
            taps[a].append((I, ln))
        return ('box', r, taps)
    taps = {}
    for a in range(m):
        u = (a + 0.5) * r - 0.5
        if u <= 0:
            I, f = 0, 0.0
        else:
            I = min(int(math.floor(u)), n - 1)
            f = u - I if I < n - 1 else 0.0
        taps[a] = (I, f)
    return ('interp', 1.0, taps)


def along(ax, get, a, n, mode, mx):
    """The value of destination index a along one axis, get(i) reading source index i."""
    kind, _, taps = ax
    if kind == 'box':
        v = 0.0
        for I, ln in taps[a]:
            v += ln * get(I)
        return v
    I, f = taps[a]
    at = lambda i: get(min(max(i, 0), n - 1))
    if mode:
        return cubic(at(I - 1), at(I), at(I + 1), at(I + 2), mx, 0, f)
    return (1 - f) * at(I) + f * at(I + 1)


def area(src, alpha, Wd, Hd, mode, mx):
    """Returns the rounded result and the value before rounding."""
    H, W, C = src.shape
    ax, ay = axis(W, Wd), axis(H, Hd)
    raw = np.zeros((Hd, Wd, C))
    inv = 1 / (ax[1] * ay[1])
    for c in range(C):
        P = lambda x, y: float(src[y, x, c])
        if ax[0] == 'interp':
            # Along the rows first: the sample of row J at column a (a cubic one limited,
            # and rounded when the columns are interpolated too).
            def row(J, a):
                v = along(ax, lambda i: P(i, J), a, W, mode, mx)
                return float(round(v)) if mode and ay[0] == 'interp' else v
            for y in range(Hd):
                for x in range(Wd):
                    raw[y, x, c] = along(ay, lambda j: row(j, x), y, H, mode, mx)
        else:
            def col(I, y):
                return along(ay, lambda j: P(I, j), y, H, mode, mx)
            for y in range(Hd):
                for x in range(Wd):
                    raw[y, x, c] = along(ax, lambda i: col(i, y), x, W, mode, mx)
    raw *= inv
    out = np.zeros((Hd, Wd, C), dtype=np.int64)
    for idx in np.ndindex(raw.shape):
        out[idx] = clamp(round(raw[idx]), mx)
    if alpha is not None and C == 3 and mode == 0 and ax[0] == 'interp' and ay[0] == 'interp':
        # A transparent neighbour's colour is not blended in: where the alphas of (I, J),
        # (I + 1, J), (I, J + 1), (I + 1, J + 1) differ, the last one above the least gives
        # its colour.
        for y in range(Hd):
            J0 = ay[2][y][0]
            J1 = min(J0 + 1, H - 1)
            for x in range(Wd):
                I0 = ax[2][x][0]
                I1 = min(I0 + 1, W - 1)
                coords = [(I0, J0), (I1, J0), (I0, J1), (I1, J1)]
                al = [int(alpha[j, i]) for i, j in coords]
                sel = None
                for k in range(4):
                    if al[k] > min(al):
                        sel = coords[k]
                if sel is not None:
                    out[y, x, :] = src[sel[1], sel[0], :]
                    raw[y, x, :] = src[sel[1], sel[0], :]
    return out, raw


# ---- fast linear, projections, 1-bit box ------------------------------------------------
def blend(a, b, f, shift):
    if shift:
        return a + (((b - a) * f) >> 17)
    return a + tdiv((b - a) * f, 131072)


def fast_linear(src, Wd, Hd, shift):
    Hs, Ws, C = src.shape
    sx = Wd / Ws
    sy = Hd / Hs
    x0 = [int(i / sx) for i in range(Wd)]
    fx = [int((i / sx - int(i / sx)) * 131072) for i in range(Wd)]
    x1 = [int(min(i + 1, Wd - 1) / sx + 1e-10) for i in range(Wd)]
    work = np.zeros((Hs, Wd, C), dtype=np.int64)
    for y in range(Hs):
        for i in range(Wd):
            for c in range(C):
                if sx < 1:
                    vals = [int(src[y, k, c]) for k in range(x0[i], min(x1[i], Ws - 1) + 1)]
                    work[y, i, c] = sum(vals) // len(vals)
                else:
                    work[y, i, c] = blend(int(src[y, x0[i], c]), int(src[y, min(x0[i] + 1, Ws - 1), c]), fx[i], shift)
    out = np.zeros((Hd, Wd, C), dtype=np.int64)
    for j in range(Hd):
        if sy < 1:
            r0 = int(j / sy)
            r1 = min(int(min(j + 1, Hd - 1) / sy), Hs - 1)
            out[j] = work[r0:r1 + 1].sum(axis=0) // (r1 - r0 + 1)
        else:
            r = int(j / sy)
            fy = int((j / sy - r) * 131072)
            r1 = r + 1 if r + 1 < Hs else r
            for i in range(Wd):
                for c in range(C):
                    out[j, i, c] = blend(int(work[r, i, c]), int(work[r1, i, c]), fy, shift)
    return out


def mono_fast(bits, Wd, Hd):
    Hs, Ws = bits.shape
    sx = Wd / Ws
    sy = Hd / Hs
    if sx < 1 and sy < 1:
        return box_gray(bits, 0, 0, Ws - 1, Hs - 1, Wd, Hd)
    b = bits.astype(np.int64) * 255
    work = np.zeros((Hs, Wd), dtype=np.int64)
    for y in range(Hs):
        for i in range(Wd):
            x0 = int(i / sx)
            f = int((i / sx - x0) * 131072)
            work[y, i] = blend(int(b[y, x0]), int(b[y, min(x0 + 1, Ws - 1)]), f, True)
    out = np.zeros((Hd, Wd), dtype=np.int64)
    for j in range(Hd):
        r = int(j / sy)
        fy = int((j / sy - r) * 131072)
        r1 = r + 1 if r + 1 < Hs else r
        for i in range(Wd):
            out[j, i] = blend(int(work[r, i]), int(work[r1, i]), fy, True)
    return np.repeat(out[:, :, None], 3, axis=2)


def box_gray(bits, X1, Y1, X2, Y2, Wd, Hd):
    Hs, Ws = bits.shape
    e = (Y2 - Y1 + 1) / Hd
    f = float(int(e))
    g = (X2 - X1 + 1) / Wd
    out = np.zeros((Hd, Wd), dtype=np.int64)
    for i in range(Hd):
        r0 = min(max(Y1 + int(e * i - e / 2), 0), Hs - 1)
        r1 = min(max(Y1 + int(f / 2 + e * i), 0), Hs - 1)
        for k in range(Wd):
            c0 = min(max(X1 + int(g * k - g / 2), 0), Ws - 1)
            c1 = min(max(X1 + int(g / 2 + g * k), 0), Ws - 1)
            blk = bits[r0:r1 + 1, c0:c1 + 1]
            out[i, k] = 255 * int(blk.sum()) // blk.size if blk.size else 0
    return np.repeat(out[:, :, None], 3, axis=2)


def project(src, Wd, Hd, mode, rgb):
    Hs, Ws = src.shape[0], src.shape[1]
    X = [int((Ws / Wd) * k) for k in range(Wd)]
    r = Hs / Hd
    out = np.zeros((Hd, Wd), dtype=np.int64)
    for j in range(Hd):
        y0, y1 = (0, 0) if j == 0 else (int(r * (j - 1)), int(r * j))
        for k in range(Wd):
            c0, c1 = (0, 0) if k == 0 else (X[k - 1], X[k])
            blk = src[y0:y1 + 1, c0:c1 + 1]
            if rgb:
                bright = np.all(blk > 128, axis=2)
                dark = np.all(blk < 128, axis=2)
            else:
                bright = blk == 1
                dark = blk == 0
            if mode == 1:
                out[j, k] = 1 if bright.any() else 0
            else:
                out[j, k] = 0 if dark.any() else 1
    return out[:, :, None]


def read(path, shape, bits):
    if bits in (16, 48):
        a = np.fromfile(path, dtype='<u2')
    else:
        a = np.fromfile(path, dtype=np.uint8)
    return a.reshape(shape).astype(np.int64)


def main():
    d = sys.argv[1]
    bad = []
    n = 0
    for line in open(os.path.join(d, 'cases.txt')):
        parts = line.split()
        if not parts:
            continue
        name, kind, filt, bits, Ws, Hs, Wd, Hd = parts[0], parts[1], int(parts[2]), int(parts[3]), *map(int, parts[4:8])
        has_alpha = len(parts) > 8 and parts[8] == 'alpha'
        C = 3 if bits in (24, 48) else 1
        hi = 65535 if bits in (16, 48) else 255
        src = read(os.path.join(d, name + '.src'), (Hs, Ws, C), bits)
        alpha = read(os.path.join(d, name + '.alpha'), (Hs, Ws), 8) if has_alpha else None
        if kind == 'conv':
            if bits == 1:
                want = convolve(src * 255, filt, Wd, Hd, 255, False)
                want = np.repeat(want, 3, axis=2)
            else:
                want = convolve(src, filt, Wd, Hd, hi, bits == 24)
        elif kind == 'area':
            want, raw = area(src, alpha, Wd, Hd, 0 if filt == 10 else 1, hi)
        elif kind == 'fast':
            want = fast_linear(src, Wd, Hd, bits == 16)
        elif kind == 'monofast':
            want = mono_fast(src[:, :, 0], Wd, Hd)
        elif kind == 'boxgray':
            want = box_gray(src[:, :, 0], 0, 0, Ws - 1, Hs - 1, Wd, Hd)
        elif kind in ('project0', 'project1'):
            want = project(src if bits == 24 else src[:, :, 0], Wd, Hd, int(kind[-1]), bits == 24)
        else:
            bad.append(name + ': unknown kind')
            continue
        out_bits = 16 if bits in (16, 48) else 8
        got = read(os.path.join(d, name + '.out'), want.shape, out_bits)
        n += 1
        differ = got != want
        if kind == 'area':
            # Sums made in another order may round a value within a hair of a half either way.
            frac = raw - np.floor(raw)
            differ &= ~((np.abs(got - want) == 1) & (np.abs(frac - 0.5) < 1e-7))
        if differ.any():
            idx = np.argwhere(differ)
            y, x, c = idx[0]
            bad.append('%s (%s filter %d, %d bits, %dx%d -> %dx%d): %d differ, first at (%d,%d,%d): got %d want %d' %
                       (name, kind, filt, bits, Ws, Hs, Wd, Hd, len(idx), x, y, c, got[y, x, c], want[y, x, c]))
    if bad:
        print('\n'.join(bad[:20]))
    else:
        print('ALL OK %d' % n)


main()
