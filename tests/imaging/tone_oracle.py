#!/usr/bin/python3
# Direct numpy models of the tone and colour operations, checked against the library's
# results. Input: a folder with cases.txt, one case a line:
#   NAME W H IN OUT ARG...
# IN is the picture (W*H*3 bytes, blue, green, red per pixel); OUT is the result (the same
# layout; a W*H mask of bytes for the wand cases; text "x y" lines for the outline).
# Exact models unless the name says otherwise (float work is allowed one level).
import colorsys
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "oracle"))
import blackbody_table  # noqa: E402
from proc_models import hsv_of_channels  # noqa: E402


def trunc(a):
    return np.trunc(np.asarray(a, dtype=np.float64)).astype(np.int64)


def clampb(a):
    return np.clip(a, 0, 255).astype(np.int64)


def rnd(a):
    return np.round(np.asarray(a, dtype=np.float64)).astype(np.int64)  # halves to even


def gains_model(img, gains_bgr):
    out = img.copy()
    for c in range(3):
        t = clampb(trunc(np.arange(256) * gains_bgr[c]))
        out[..., c] = t[img[..., c]]
    return out


def grayworld(img):
    means, m = [], 0.0
    for c in range(3):
        v = img[..., c][img[..., c] > 0]
        means.append(v.sum() / v.size if v.size else None)
    m = max([0.0] + [x for x in means if x is not None])
    return gains_model(img, [m / x if x else 1.0 for x in means])


def whiteat(img, x, y):
    mx = img.reshape(-1, 3).max(axis=0)
    return gains_model(img, [mx[c] / max(1, img[y, x, c]) for c in range(3)])


def autowhite(img):
    px = img.reshape(-1, 3)
    sel = []
    for b, g, r in px:
        h, l, s = colorsys.rgb_to_hls(r / 255, g / 255, b / 255)
        if not (s < 0.3 and l > 0.7):
            continue
        if 0.01 <= h <= 0.04 or 0.35 <= h <= 0.5 or 0.57 <= h <= 0.59:
            continue
        sel.append((b, g, r))
    mean = np.array(sel).mean(axis=0) if sel else np.array([255.0] * 3)
    return gains_model(img, [255 / m for m in mean])


def gainoffset(img):
    out = img.copy()
    for c in range(3):
        lo, hi = img[..., c].min(), img[..., c].max()
        if hi > lo:
            out[..., c] = trunc((img[..., c] - lo) * 255 / (hi - lo))
    return out


def temperature(img, t):
    t = min(max(t, 1000), 40000)
    r, g, b = blackbody_table.row(1000 + 100 * min(int(t / 100 - 10), 390))
    out = img.copy()
    for c, k in zip(range(3), (b, g, r)):
        out[..., c] = k * img[..., c] // 255
    return out


def shift(img, ox, oy, ch, fill):
    p = {"r": 2, "g": 1, "b": 0}[ch]
    H, W, _ = img.shape
    out = img.copy()
    for y in range(H):
        for x in range(W):
            sx, sy = x - ox, y - oy
            if fill < 0:
                out[y, x, p] = img[min(max(sy, 0), H - 1), min(max(sx, 0), W - 1), p]
            elif 0 <= sx < W and 0 <= sy < H:
                out[y, x, p] = img[sy, sx, p]
            else:
                out[y, x, p] = min(fill, 255)
    return out


def dispose(img, s):
    s = s.upper()
    if len(s) < 3:
        return img.copy()
    out = img.copy()
    for c in range(3):
        src = {"B": img[..., 0], "G": img[..., 1], "R": img[..., 2], "0": 0}.get(s[c], img[..., c])
        out[..., c] = src
    return out


def intensity(img, lo, hi, change, avg, dr, dg, db):
    if (lo == 255 and hi == 0) or lo >= hi or change == 0 or abs(hi - lo) < 2:
        return img.copy()
    mid = int((hi - lo) / 2 + lo)
    step = change / (mid - lo)
    m = list(range(256))
    delta = [0] * 256
    acc = 0.0
    for i in range(lo, mid + 1):
        acc += step
        if 0 <= i <= 255:
            m[i], delta[i] = int(i + acc), int(acc)
    for i in range(mid + 1, hi + 1):
        acc -= step
        if 0 <= i <= 255:
            m[i], delta[i] = int(i + acc), int(acc)
    m = clampb(np.array(m))
    out = img.copy()
    sel = [db, dg, dr]
    if avg:
        a = img.sum(axis=2) // 3
        d = np.array(delta)[a]
        for c in range(3):
            if sel[c]:
                out[..., c] = clampb(img[..., c] + d)
    else:
        for c in range(3):
            if sel[c]:
                out[..., c] = m[img[..., c]]
    return out


def contrast3(img, change, mid, dr, dg, db):
    if change == 0:
        return img.copy()
    change = min(max(change, -255), 255)
    mid = min(max(mid, -100), 100)
    d = mid + 100
    f = change / 50 + 1 if change >= 0 else 1 / (5 - (change + 100) / 25)
    m = clampb(trunc((np.arange(256) - d) * f + d))
    out = img.copy()
    for c, on in enumerate((db, dg, dr)):
        if on:
            out[..., c] = m[img[..., c]]
    return out


def saturation(img, percent):
    h = percent / 100
    B, G, R = (img[..., c].astype(np.float64) for c in range(3))
    Y = 0.3 * R + 0.59 * G + 0.11 * B
    out = np.empty_like(img)
    out[..., 2] = clampb(rnd(h * (0.7 * R - 0.59 * G - 0.11 * B) + Y))
    out[..., 1] = clampb(rnd(Y + h * (-0.3 * R + 0.41 * G - 0.11 * B)))
    out[..., 0] = clampb(rnd(Y + h * (-0.3 * R - 0.59 * G + 0.89 * B)))
    return out


def tint(img, amount):
    a = float(np.float32(amount * 3.14159 / 180))
    cm, sm = math.cos(a) * 256, math.sin(a) * 256
    B, G, R = (img[..., c] for c in range(3))
    RY = rnd((70 * R - 59 * G - 11 * B) / 100)
    BY = rnd((89 * B - 30 * R - 59 * G) / 100)
    Y = rnd((59 * G + 30 * R + 11 * B) / 100)
    t = rnd((cm * BY - sm * RY) / 256)
    u = rnd((sm * BY + cm * RY) / 256)
    v = rnd((-51 * u - 19 * t) / 100)
    return np.stack([clampb(Y + t), clampb(Y + v), clampb(Y + u)], axis=2)


def bcs(img, br, co, sa):
    Bq = int((br / 100 + 1) * 256)
    S = int((sa / 100 + 1) * 256)
    C = 99 if co == 100 else co
    k = 1 / math.cos(C * math.pi / 200) if C > 0 else math.cos(C * 0.015708)
    tc = clampb(rnd((np.arange(256) - 170) * k + 170))
    t = np.array([tc[min(max(int(((256 - Bq) + Bq * j) / 256), 0), 255)] for j in range(256)])
    sat = np.array([((i + 1) * S) >> 8 for i in range(256)])
    D = np.array([s // 3 - sat[s // 3] for s in range(766)])
    e = D[img.sum(axis=2)]
    out = np.empty_like(img)
    for c in range(3):
        out[..., c] = t[clampb(e + sat[img[..., c]])]
    return out


def mapgray(img, n):
    cmap = [(i, 255 - i, (i * 7) % 256) for i in range(n)]  # r, g, b
    out = img.copy()
    g = (21 * img[..., 2] + 71 * img[..., 1] + 8 * img[..., 0]) // 100
    for y, x in np.ndindex(g.shape):
        if g[y, x] < n:
            r, gg, b = cmap[g[y, x]]
            out[y, x] = (b, gg, r)
    return out


def rgb_to_hsv255(r, g, b):
    return hsv_of_channels(r, g, b, 255)


def hsv255_to_rgb(h, s, v):
    if s == 0:
        return v, v, v
    h = 0 if h == 360 else h
    sec, f, e = h // 60, h % 60, s * v
    p, q, t = v - e // 255, v - e * f // 15300, v - e * (60 - f) // 15300
    return [(v, t, p), (q, v, p), (p, v, t), (p, q, v), (t, p, v), (v, p, q)][sec]


def equalise(hist, x):
    w = np.array([(1.0 if x == 0 else 0.0) if h == 0 else h ** x for h in hist], dtype=np.float32)
    cum = np.zeros(256, dtype=np.float32)
    W = np.float32(0)
    for i in range(256):
        W = np.float32(W + w[i])
        cum[i] = w[0] if i == 0 else np.float32(cum[i - 1] + w[i])
    return [min(max(int(255.0 * float(cum[i]) / float(W)), 0), 255) for i in range(256)]


def lumsat(img, sx, lx):
    H, W, _ = img.shape
    hsv = [[rgb_to_hsv255(int(img[y, x, 2]), int(img[y, x, 1]), int(img[y, x, 0])) for x in range(W)] for y in range(H)]
    hs, hv = [0] * 256, [0] * 256
    for row in hsv:
        for h, s, v in row:
            hs[s] += 1
            hv[v] += 1
    mv = equalise(hv, lx)
    ms = list(range(256)) if sx is None else equalise(hs, sx)
    out = np.empty_like(img)
    for y in range(H):
        for x in range(W):
            h, s, v = hsv[y][x]
            r, g, b = hsv255_to_rgb(h, ms[s], mv[v])
            out[y, x] = (b, g, r)
    return out


def similar(img, x, y, tol):
    return np.all(np.abs(img - img[y, x]) <= tol, axis=2)


def region(img, x, y, tol):
    # The 4-connected component of similar pixels: what a scan-line seed fill reaches.
    ok = similar(img, x, y, tol)
    H, W = ok.shape
    seen = np.zeros_like(ok)
    stack = [(x, y)]
    seen[y, x] = True
    while stack:
        cx, cy = stack.pop()
        for nx, ny in ((cx + 1, cy), (cx - 1, cy), (cx, cy + 1), (cx, cy - 1)):
            if 0 <= nx < W and 0 <= ny < H and ok[ny, nx] and not seen[ny, nx]:
                seen[ny, nx] = True
                stack.append((nx, ny))
    return seen


def dilate(m):
    out = m.copy()
    H, W = m.shape
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            sh = np.zeros_like(m)
            sh[max(0, dy):H + min(0, dy), max(0, dx):W + min(0, dx)] = m[max(0, -dy):H - max(0, dy),
                                                                          max(0, -dx):W - max(0, dx)]
            out |= sh
    return out


def wandmask(img, x, y, tol, mf):
    m = region(img, x, y, tol)
    return (dilate(m) if mf else m).astype(np.int64) * 255


def outline(img, x, y, tol, mf):
    m = region(img, x, y, tol)
    ys, xs = np.nonzero(m)
    minx, miny = xs.min(), ys.min()
    box = m[miny:ys.max() + 1, minx:xs.max() + 1]
    if mf:
        box = dilate(box)
    bh, bw = box.shape
    g = np.zeros((4 * bh + 4, 4 * bw + 4), dtype=np.int64)
    for yy, xx in zip(*np.nonzero(box)):
        g[4 * yy + 2:4 * yy + 6, 4 * xx + 2:4 * xx + 6] = 1
    gh, gw = g.shape
    for cy in range(gh):
        for cx in range(1, gw):
            if g[cy, cx] == 1 and g[cy, cx - 1] != 1:
                g[cy, cx - 1] = 3
        for cx in range(gw - 2, -1, -1):
            if g[cy, cx] == 1 and g[cy, cx + 1] != 1:
                g[cy, cx + 1] = 3
    for cx in range(gw):
        for cy in range(1, gh):
            if g[cy, cx] == 1 and g[cy - 1, cx] != 1:
                g[cy - 1, cx] = 3
        for cy in range(gh - 2, -1, -1):
            if g[cy, cx] == 1 and g[cy + 1, cx] != 1:
                g[cy + 1, cx] = 3
    cells = [(cx, cy) for cy in range(gh) for cx in range(1, gw) if g[cy, cx] == 3]
    bx, by = min(c[0] for c in cells), min(c[1] for c in cells)
    sx, sy = min(cells, key=lambda c: ((c[0] - bx) ** 2 + (c[1] - by) ** 2, c[1], c[0]))
    step = {0: (1, 0), 1: (1, -1), 2: (0, -1), 3: (-1, -1), 4: (-1, 0), 5: (-1, 1), 6: (0, 1), 7: (1, 1)}

    def free(px, py, c):
        nx, ny = px + step[c][0], py + step[c][1]
        return 0 <= nx < gw and 0 <= ny < gh and g[ny, nx] == 3

    codes, cx, cy, d = [], sx, sy, 1
    g[cy, cx] = 2
    while True:
        if free(cx, cy, d):
            cx, cy = cx + step[d][0], cy + step[d][1]
            g[cy, cx] = 2
            codes.append(d)
        nxt = next((c for c in (0, 2, 4, 6, 1, 3, 5, 7) if free(cx, cy, c)), None)
        if nxt is None:
            break
        cx, cy = cx + step[nxt][0], cy + step[nxt][1]
        g[cy, cx] = 2
        codes.append(nxt)
        d = nxt
    for c in range(8):
        if (cx + step[c][0], cy + step[c][1]) == (sx, sy) and (cx, cy) != (sx, sy):
            codes.append(c)
            break
    px, py = sx + 4 * minx - 1, sy + 4 * miny - 1
    pts = [(px, py)]
    prev = codes[0] if codes else -1
    for c in codes:
        if c != prev:
            pts.append((px, py))
        prev = c
        px, py = px + step[c][0], py + step[c][1]
    return [(int(a) // 4, int(b) // 4) for a, b in pts]


def ace(img, sub, slope, cut, neigh):
    H, W, _ = img.shape
    assert int(W / sub) <= 1, "the model covers copies without subsampling"
    k = math.tan(slope * math.pi / 180)
    limit = cut / 100 * (k * 255)
    yy, xx = np.mgrid[0:H, 0:W]
    D = np.sqrt(xx.astype(np.float64) ** 2 + yy ** 2).astype(np.float32)
    D[0, 0] = 1000000.0
    I = img.reshape(-1, 3).astype(np.int64)
    raw = np.zeros((H * W, 3), dtype=np.float32)
    flatx, flaty = xx.ravel(), yy.ravel()
    for p0 in range(H * W):
        d = D[np.abs(flaty[p0] - flaty), np.abs(flatx[p0] - flatx)].astype(np.float64)
        for c in range(3):
            r = np.clip((I[p0, c] - I[:, c]) * k, -limit, limit)
            a = np.abs(r).max()
            num = np.cumsum(r / d)[-1]
            inv = np.cumsum(1 / d)[-1]
            den = a * inv
            raw[p0, c] = num / den if den != 0 else num
    res = np.zeros_like(I)
    for c in range(3):
        lo, hi = float(raw[:, c].min()), float(raw[:, c].max())
        if hi == lo:
            res[:, c] = I[:, c]  # a channel without contrast keeps its values
        else:
            res[:, c] = clampb(rnd(255 / (hi - lo) * (raw[:, c].astype(np.float64) - lo)))
    small, result = I.reshape(H, W, 3), res.reshape(H, W, 3)
    out = img.copy()
    for y in range(H):
        for x in range(W):
            win_y = range(max(0, y - 1), min(H - 1, y + 1) + 1)
            win_x = range(max(0, x - neigh), min(W - 1, x + neigh) + 1)
            for c in range(3):
                v = int(img[y, x, c])
                A, a, Z, z, blo, bhi = 0, 0, 255, 255, None, None
                for wy in win_y:
                    for wx in win_x:
                        s = int(small[wy, wx, c])
                        if s <= v and (blo is None or v - s < blo):
                            blo, A, a = v - s, s, int(result[wy, wx, c])
                        if s >= v and (bhi is None or s - v < bhi):
                            bhi, Z, z = s - v, s, int(result[wy, wx, c])
                out[y, x, c] = min(max(int(np.round((z - a) * (v - A) / max(1, Z - A) + a)), 0), 255)
    return out


# ---- float models -----------------------------------------------------------------------------


def gauss3_line(x, sigma):
    q = 0.0561 * sigma ** 2 + 0.5784 * sigma - 0.2568 if sigma < 3.556 else 2.5091 + 0.9804 * (sigma - 3.556)
    scale = (q + 1.1668) * (q * q + 2.21566 * q + 3.2037296485)
    a1 = q * (3 * q * q + 6.76492 * q + 5.7889617365) / scale
    a2 = -q * q * (3 * q + 3.38246) / scale
    a3 = q ** 3 / scale
    alpha = 3.7381117538698 / scale
    # The line continued far by its first and last values, filtered plainly: what the
    # boundary conditions stand for.
    pad = int(60 * q) + 300
    ext = np.concatenate([np.full(pad, x[0]), x, np.full(pad, x[-1])])
    y = np.zeros(len(ext) + 3)
    y[:3] = ext[0] / alpha
    for k in range(len(ext)):
        y[k + 3] = ext[k] + a1 * y[k + 2] + a2 * y[k + 1] + a3 * y[k]
    y = y[3:]
    z = np.zeros(len(ext) + 3)
    z[len(ext):] = ext[-1] / alpha ** 2
    for k in range(len(ext) - 1, -1, -1):
        z[k] = y[k] + a1 * z[k + 1] + a2 * z[k + 2] + a3 * z[k + 3]
    return z[pad:pad + len(x)] * alpha * alpha


def gauss3(plane, sigma, offset):
    t = np.array([gauss3_line(r, sigma) for r in plane])
    return np.array([gauss3_line(c, sigma) for c in t.T]).T + offset


def localtone(img, gamma, sat):
    H0, W0, _ = img.shape
    B, G, R = (img[..., c].astype(np.float64) for c in range(3))
    Yi = np.clip(np.trunc(0.299 * R + 0.587 * G + 0.114 * B), 0, 255)
    Y = np.zeros((H0 + 8, W0 + 8))
    Y[:H0, 8:] = Yi / 255
    Hh, Ww = Y.shape
    hm = lambda p: p.sum() * 0.5 / ((Ww - 1) * (Hh - 1))  # noqa: E731
    L = gauss3(Y, 3, hm(Y))
    Y1 = np.where(Y + L <= 0, 0, Y * (L + 1) / np.where(Y + L <= 0, 1, Y + L))
    L2 = gauss3(Y1, 1.5, hm(Y1))
    Y2 = np.where(Y1 + L2 <= 0, 0, Y1 * (L2 + 1) / np.where(Y1 + L2 <= 0, 1, Y1 + L2))[:H0, 8:]
    lin = clampb(rnd((np.arange(256) / 255) ** (1 / 2.2) * 255))
    lin[0] = 1
    out_t = clampb(rnd((np.arange(256) / 255) ** (1 / gamma) * 255))
    yf = np.float32(Yi / 255).astype(np.float64)
    l = lin[np.clip(np.trunc(yf * 255).astype(np.int64), 0, 255)]
    f = Y2 * 255 / l
    out = np.empty_like(img)
    for c in range(3):
        out[..., c] = out_t[clampb(np.trunc(lin[img[..., c]] * f).astype(np.int64))]
    return saturation(out, sat)


def retinex_line(x, b1, b2, b3, B):
    n = len(x)
    s = np.concatenate([x[::-1], x, x[::-1]])
    w = np.zeros(3 * n)
    for k in range(3 * n):
        w[k] = B * s[k] + (b1 * w[k - 1] if k >= 1 else 0) + (b2 * w[k - 2] if k >= 2 else 0) + \
            (b3 * w[k - 3] if k >= 3 else 0)
    v = np.zeros(3 * n + 3)
    for k in range(3 * n - 1, n - 1, -1):
        v[k] = B * w[k] + b1 * v[k + 1] + b2 * v[k + 2] + b3 * v[k + 3]
    return v[n:2 * n]


def retinex(img, count, curve, variance, high, lum):
    sig = [high / 2, high]
    if count > 2:
        sig = [0.0] * count
        for i in range(count):
            sig[i] = [10 ** (math.log(high - 2) / count * i / math.log(10)) + 2, high - (high - 2) ** (i / count),
                      high / count * i + 2][curve]
    sig = sig[:count]
    B, G, R = (img[..., c].astype(np.float64) for c in range(3))
    if lum:
        Yi = np.clip(np.trunc(0.299 * R + 0.587 * G + 0.114 * B), 0, 255)
        planes = [Yi + 1]
    else:
        planes = [B + 1, G + 1, R + 1]
    sums = [np.zeros_like(planes[0]) for _ in planes]
    for s in sig:
        s = float(np.float32(s))
        if s >= 2.5:
            q = 0.98711 * s - 0.9633
        elif s >= 0.5:
            q = 3.97156 - 4.14554 * math.sqrt(1 - 0.26891 * s)
        else:
            q = float(np.float32(0.1147705))
        b0 = 1.57825 + 2.44413 * q + 1.4281 * q * q + 0.422205 * q ** 3
        b1 = (2.44413 * q + 2.85619 * q * q + 1.26661 * q ** 3) / b0
        b2 = -(1.4281 * q * q + 1.26661 * q ** 3) / b0
        b3 = 0.422205 * q ** 3 / b0
        Bg = 1 - (b1 + b2 + b3)
        for p, acc in zip(planes, sums):
            t = np.array([retinex_line(r, b1, b2, b3, Bg) for r in p])
            bl = np.array([retinex_line(c, b1, b2, b3, Bg) for c in t.T]).T
            acc += (np.log(p) - np.log(np.maximum(bl, 5e-324))) / len(sig)
    if lum:
        sums[0] *= math.log(128)
    else:
        f = np.log(planes[0] + planes[1] + planes[2])
        for p, acc in zip(planes, sums):
            acc *= np.log(128 * p) - f
    allv = np.concatenate([a.ravel() for a in sums])
    m = allv.mean()
    d = math.sqrt(max(0.0, (allv ** 2).mean() - m * m))
    low = m - variance * d
    rng = (m + variance * d) - low or 1
    lev = [clampb(np.trunc((a - low) * 255 / rng)) for a in sums]
    out = img.copy()
    if lum:
        Cb = np.clip(np.trunc(-0.16874 * R - 0.33126 * G + 0.5 * B + 128), 0, 255)
        Cr = np.clip(np.trunc(0.5 * R - 0.41869 * G - 0.08131 * B + 128), 0, 255)
        Yn = lev[0]
        out[..., 2] = np.clip(np.trunc(Yn + 1.402 * (Cr - 128)), 0, 255)
        out[..., 1] = np.clip(np.trunc(Yn - 0.34414 * (Cb - 128) - 0.71414 * (Cr - 128)), 0, 255)
        out[..., 0] = np.clip(np.trunc(Yn + 1.772 * (Cb - 128)), 0, 255)
    else:
        for c in range(3):
            out[..., c] = lev[c]
    return out


# ---- driver -----------------------------------------------------------------------------------

MODELS = {
    "coef": lambda im, a: gains_model(im, [float(a[2]), float(a[1]), float(a[0])]),
    "grayworld": lambda im, a: grayworld(im),
    "whiteat": lambda im, a: whiteat(im, int(a[0]), int(a[1])),
    "autowhite~": lambda im, a: autowhite(im),
    "gainoffset": lambda im, a: gainoffset(im),
    "temperature": lambda im, a: temperature(im, int(a[0])),
    "shift": lambda im, a: shift(im, int(a[0]), int(a[1]), a[2], int(a[3])),
    "dispose": lambda im, a: dispose(im, a[0] if a else ""),
    "intensity": lambda im, a: intensity(im, *map(int, a)),
    "contrast3": lambda im, a: contrast3(im, *map(int, a)),
    "saturation": lambda im, a: saturation(im, int(a[0]) + 100),
    "tint": lambda im, a: tint(im, int(a[0])),
    "bcs": lambda im, a: bcs(im, *map(int, a)),
    "mapgray": lambda im, a: mapgray(im, int(a[0])),
    "contrast2": lambda im, a: lumsat(im, None, float(a[0])),
    "lumsat": lambda im, a: lumsat(im, float(a[0]), float(a[1])),
    "wandmask": lambda im, a: wandmask(im, *map(int, a)),
    "similar": lambda im, a: similar(im, *map(int, a)).astype(np.int64) * 255,
    "outline": lambda im, a: outline(im, *map(int, a)),
    "ace": lambda im, a: ace(im, *map(int, a)),
    "localtone~": lambda im, a: localtone(im, float(a[0]), int(a[1])),
    "retinex~": lambda im, a: retinex(im, int(a[0]), int(a[1]), float(a[2]), int(a[3]), a[4] == "1"),
}


def main():
    folder = sys.argv[1]
    bad = 0
    count = 0
    with open(os.path.join(folder, "cases.txt")) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            name, W, H, fin, fout, args = parts[0], int(parts[1]), int(parts[2]), parts[3], parts[4], parts[5:]
            img = np.frombuffer(open(os.path.join(folder, fin), "rb").read(), dtype=np.uint8)
            img = img.reshape(H, W, 3).astype(np.int64)
            data = open(os.path.join(folder, fout), "rb").read()
            key = name if name in MODELS else name + "~"
            want = MODELS[key](img, args)
            count += 1
            if name == "outline":
                got = [tuple(map(int, l.split())) for l in data.decode().splitlines() if l.strip()]
                if got != want:
                    bad += 1
                    print(f"{line.strip()}: outline {got} want {want}")
                continue
            got = np.frombuffer(data, dtype=np.uint8).astype(np.int64).reshape(np.asarray(want).shape)
            tol = 1 if key.endswith("~") else 0
            diff = np.abs(got - want)
            if diff.max() > tol:
                bad += 1
                where = np.argwhere(diff > tol)[:5]
                print(f"{line.strip()}: {int((diff > tol).sum())} values off by up to {diff.max()}, first at "
                      f"{[tuple(map(int, w)) for w in where]}: got {[int(got[tuple(w)]) for w in where]} "
                      f"want {[int(np.asarray(want)[tuple(w)]) for w in where]}")
    print(f"{count} cases, {bad} wrong")
    return 1 if bad or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
