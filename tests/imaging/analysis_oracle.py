#!/usr/bin/python3
# Exact numpy models of the analysis kernels, checked against the library's results.
# Input: a folder with cases.txt, one case a line, NAME first; pictures are raw files
# (W*H*3 bytes blue, green, red; masks and edge maps W*H bytes). Every model is written
# from the algorithm's description on its own: float32 where the kernel works in floats,
# halves to even where it rounds so, the recursive hysteresis walk as recursion.
import math
import os
import sys

import numpy as np

DIR = sys.argv[1]
FAIL = []


def load(name, shape, dtype=np.uint8):
    return np.fromfile(os.path.join(DIR, name), dtype=dtype).reshape(shape)


def gray_of(img):
    b, g, r = (img[..., i].astype(np.int64) for i in range(3))
    return (r * 21 + g * 71 + b * 8) // 100


def check(tag, ok, detail=""):
    if not ok:
        FAIL.append(f"{tag}: {detail}")


# ---- Shen-Castan -----------------------------------------------------------------------------

def shen_castan(img, ratio, smooth, window, thin, hyst):
    sys.setrecursionlimit(1000000)
    gray = gray_of(img)
    H, W = gray.shape
    M, BAND = 27, 25
    nr, nc = H + 2 * M, W + 2 * M
    rows = (np.arange(nr) + H - M) % H
    cols = (np.arange(nc) + W - M) % W
    G = gray[rows][:, cols].astype(np.float32)
    b = np.float32(smooth)
    b1 = np.float32((1.0 - smooth) / (1.0 + smooth))
    b2 = np.float32(b * b1)
    A = np.empty((nr, nc), np.float32)
    A[0] = b1 * G[0]
    for i in range(1, nr):
        A[i] = b1 * G[i] + b * A[i - 1]
    Y = np.empty_like(A)
    Y[nr - 1] = A[nr - 1]
    bn = b2 * G[nr - 1]
    for i in range(nr - 2, -1, -1):
        Y[i] = A[i] + bn
        bn = b2 * G[i] + b * bn
    A2 = np.empty_like(Y)
    A2[:, 0] = b1 * Y[:, 0]
    for j in range(1, nc):
        A2[:, j] = b1 * Y[:, j] + b * A2[:, j - 1]
    S = np.empty_like(Y)
    S[:, nc - 1] = A2[:, nc - 1]
    bn = b2 * Y[:, nc - 1]
    for j in range(nc - 2, -1, -1):
        S[:, j] = A2[:, j] + bn
        bn = b2 * Y[:, j] + b * bn
    r0, r1, c0, c1 = BAND, nr - BAND - 1, BAND, nc - BAND - 1
    L = np.zeros((nr, nc), np.uint8)
    L[r0:r1 + 1, c0:c1 + 1] = (S - G)[r0:r1 + 1, c0:c1 + 1] > 0
    lap = np.zeros((nr, nc), np.float32)
    h = window // 2
    # Running column sums of the window's rows (entering rows added, leaving ones taken
    # off, in row order), then each window added up from the left; a mean of nothing is 0.
    S64 = S.astype(np.float64)
    col_on = np.zeros(nc)
    col_off = np.zeros(nc)
    cnt_on = np.zeros(nc, np.int64)

    def change(i, sign):
        on = L[i] != 0
        if sign > 0:
            col_on[:] += np.where(on, S64[i], 0.0)
            col_off[:] += np.where(on, 0.0, S64[i])
        else:
            col_on[:] -= np.where(on, S64[i], 0.0)
            col_off[:] -= np.where(on, 0.0, S64[i])
        cnt_on[:] += sign * on

    R1 = R2 = None
    for r in range(r0, r1 + 1):
        a1, a2 = max(r - h, 0), min(r + h, nr - 1)
        if R1 is None:
            for i in range(a1, a2 + 1):
                change(i, 1)
        else:
            for i in range(R1, a1):
                change(i, -1)
            for i in range(R2 + 1, a2 + 1):
                change(i, 1)
        R1, R2 = a1, a2
        for c in range(c0, c1 + 1):
            if L[r, c] != 1:
                continue
            if L[r + 1, c] == 0:
                cand = S[r + 1, c] - S[r - 1, c] > 0
            elif L[r, c + 1] == 0:
                cand = S[r, c + 1] - S[r, c - 1] > 0
            elif L[r - 1, c] == 0:
                cand = S[r + 1, c] - S[r - 1, c] < 0
            elif L[r, c - 1] == 0:
                cand = S[r, c + 1] - S[r, c - 1] < 0
            else:
                cand = False
            if not cand:
                continue
            son = soff = 0.0
            non = 0
            b1, b2 = max(c - h, 0), min(c + h, nc - 1)
            for j in range(b1, b2 + 1):
                son += float(col_on[j])
                soff += float(col_off[j])
                non += int(cnt_on[j])
            noff = (a2 - a1 + 1) * (b2 - b1 + 1) - non
            aoff = soff / noff if noff > 0 else 0.0
            aon = son / non if non > 0 else 0.0
            lap[r, c] = np.float32(aoff - aon)
    vmin = vmax = abs(lap[20, 20])
    band = lap[r0:r1 + 1, c0:c1 + 1]
    vmin = min(vmin, band.min())
    vmax = max(vmax, band.max())
    scale = 256.0 / (float(vmax) - float(vmin) + 1.0)
    hist = [0] * 256
    for x in band.ravel():
        k = math.trunc((float(x) - float(vmin)) * scale)
        hist[min(max(k, 0), 255)] += 1
    limit = math.trunc(ratio * nr * nc)
    k, count = 255, hist[255]
    while count < limit:
        k -= 1
        if k < 0:
            break
        count += hist[k]
    high = k / scale + float(vmin)
    low = high / 2 if hyst else high
    edges = np.zeros((nr, nc), np.int32)
    order = [(0, 1), (0, -1), (1, 1), (1, 0), (1, -1), (-1, -1), (-1, 0), (-1, 1)]

    def mark(i, j, level):
        if i < 0 or j < 0 or i >= nr or j >= nc or edges[i, j] != 0 or lap[i, j] == 0:
            return False
        edges[i, j] = 1 if float(lap[i, j]) > low else 255
        going_on = any(mark(i + di, j + dj, level + 1) for di, dj in order)  # stops at the first
        if going_on and level > 0 and thin > 0 and level % thin != 0:
            edges[i, j] = 255
        return True

    for r in range(r0, r1 + 1):
        for c in range(c0, c1 + 1):
            if float(lap[r, c]) > high:
                mark(r, c, 0)
    edges[edges == 255] = 0
    out = np.zeros((H, W), np.uint8)
    out[:H - 1, 1:] = (edges[M:M + H - 1, M + 1:M + W] != 1)
    out[:, 0] = 1
    out[H - 1, :] = 1
    return out


# ---- Hough -------------------------------------------------------------------------------------

def hough(bits, rng, precision):
    H, W = bits.shape
    c = math.trunc(precision * 10) / 10
    if not (0.1 <= c <= 1) or not (0 <= rng <= 180):
        return 0.0
    s = round(1 / c)
    n = rng * s // 2
    if n == 0:
        return 0.0
    f = math.trunc(math.sqrt(W * W + H * H) / 2)
    K = 0.017453292519444445
    Sn = [math.trunc(math.sin(i * (1 / s) * K) * 131072) for i in range(1800)]
    Cs = [math.trunc(math.cos(i * (1 / s) * K) * 131072) for i in range(1800)]

    def fr(v):
        return (v + 65536) >> 17 if v >= 0 else -((-v + 65536) >> 17)

    first = 90 * s - n
    acc = np.zeros((2 * n, 2 * f + 1), np.int64)
    ys, xs = np.nonzero(bits == 0)
    for li in range(2 * n):
        l = first + li
        for x, y in zip(xs, ys):
            col = fr(Sn[l] * (int(y) - H // 2)) + f + fr(Cs[l] * (int(x) - W // 2))
            acc[li, col] += 1
    li = int(np.argmax(acc)) // acc.shape[1]
    return (first + li) / s - 90


# ---- the rest ----------------------------------------------------------------------------------

def sobel(img):
    g = gray_of(img)
    H, W = g.shape
    out = np.zeros((H, W), np.int64)
    if H > 2 and W > 2:
        t, m, b = g[:-2], g[1:-1], g[2:]
        gx = t[:, 2:] + 2 * m[:, 2:] + b[:, 2:] - t[:, :-2] - 2 * m[:, :-2] - b[:, :-2]
        gy = b[:, :-2] + 2 * b[:, 1:-1] + b[:, 2:] - t[:, :-2] - 2 * t[:, 1:-1] - t[:, 2:]
        out[1:-1, 1:-1] = np.minimum(np.trunc(np.sqrt(gx * gx + gy * gy) / 4), 255)
    return out


def sharpen(img, intensity, nb, x1, y1, x2, y2):
    H, W = img.shape[:2]
    out = img.copy()
    h = nb // 2
    f = intensity / 10
    src = img.astype(np.int64)
    for y in range(y1, min(y2, H)):
        for x in range(x1, min(x2, W)):
            cs, ce = max(0, x - h), min(W - 1, x + h)
            rs, re = max(0, y - h), min(H - 1, y + h)
            win = src[rs:re + 1, cs:ce + 1].copy()
            win[y - rs, :, :] = 0
            win[:, x - cs, :] = 0
            n = (ce - cs) * (re - rs)
            for ch in range(3):
                mean = int(win[..., ch].sum()) // n if n else 0
                c = int(src[y, x, ch])
                out[y, x, ch] = min(max(math.trunc(c + (c - mean) * f), 0), 255)
    return out


def unsharp(img, blurred, amount, threshold):
    c = img.astype(np.float64)
    d = c - blurred.astype(np.float64)
    v = np.clip(np.round(c + d * amount), 0, 255)
    return np.where(np.abs(2 * d) >= threshold * 255, v, c).astype(np.uint8)


def red_eyes(img):
    out = img.copy()
    H, W = img.shape[:2]
    for y in range(H):
        for x in range(W):
            B, G, R = (float(v) for v in img[y, x])
            k = math.sqrt(B) if G < 2 else math.sqrt(B / G)
            k = min(max(k, 0.5), 1.5)
            g = R / max(G + B, 1) * k
            m = max(1.525 - 0.75 * g, 0)
            if g > 0.7:
                o = m * m
                out[y, x] = [round(B * (1 - (1 - o) / 2)), round(G * (1 - (1 - o) / 4)), round(R * o)]
    return out


def hist_distance(h1, h2, mode):
    n = min(len(h1), len(h2))
    a, b = np.array(h1[:n], np.float64), np.array(h2[:n], np.float64)
    if mode == 0:
        mx, mn = max(a.max(), b.max()), min(a.min(), b.min())
        return 0.0 if mx == mn else math.sqrt(sum((a - b) ** 2) / n) / (mx - mn)
    if mode == 1:
        return float((a != b).sum()) / n
    m1, m2, r = a.sum() / n, b.sum() / n, 0.0
    for i in range(n):
        r = r + ((a[i] - m1) * (b[i] - m2) - r) / (i + 1)
    return r


TRACE = [(1, 0, "0"), (0, -1, "2"), (-1, 0, "4"), (0, 1, "6"), (1, -1, "1"), (-1, -1, "3"), (-1, 1, "5"), (1, 1, "7")]
STEP = {"0": (1, 0), "1": (1, -1), "2": (0, -1), "3": (-1, -1), "4": (-1, 0), "5": (-1, 1), "6": (0, 1), "7": (1, 1)}
SEP = (2147483647, 2147483647)


INV = {v: k for k, v in STEP.items()}


def post_process(code, S):
    out, p = [], 0
    while p < len(code):
        if p + S - 1 < len(code) and len(set(code[p:p + S])) == 1:
            out.append(code[p])
            p += S
        elif S >= 2 and p + S - 2 < len(code) and len(set(code[p:p + S - 1])) <= 1:
            p += S - 1
        else:
            out.append(code[p])
            p += 1
    return "".join(out)


def reduce_by_cells(code, S, ox, oy):
    """The steps between the pixel blocks the walk over the cells passes through."""
    inv = {v: k for k, v in STEP.items()}
    out, cx, cy = [], ox, oy
    bx, by = cx // S, cy // S
    for ch in code:
        cx, cy = cx + STEP[ch][0], cy + STEP[ch][1]
        nx, ny = cx // S, cy // S
        if (nx, ny) != (bx, by):
            out.append(inv[(nx - bx, ny - by)])
            bx, by = nx, ny
    return "".join(out)


def trace(mask, S):
    h, w = mask.shape
    gw, gh = S * w + 4, S * h + 4
    g = np.ones((gh, gw), np.uint8)
    for y, x in zip(*np.nonzero(mask)):
        g[S * y + 2:S * y + 2 + S, S * x + 2:S * x + 2 + S] = 0
    inside = g == 0
    outside = g == 1
    near = np.zeros_like(inside)
    near[1:-1, 1:-1] = outside[1:-1, :-2] | outside[1:-1, 2:] | outside[:-2, 1:-1] | outside[2:, 1:-1]
    g[inside & near] = 2
    res, start_row = [], 0
    while True:
        found = None
        for cy in range(start_row, gh):
            xs = [cx for cx in range(1, gw) if g[cy, cx] == 2]
            if xs:
                found = (xs[0], cy)
                break
        if not found:
            break
        sx, sy = found
        start_row = sy
        cx, cy, d, code, cells, steps = sx, sy, 4, [], [(sx, sy)], []
        g[cy, cx] = 3

        def at(i):
            nx, ny = cx + TRACE[i][0], cy + TRACE[i][1]
            return 0 <= nx < gw and 0 <= ny < gh and g[ny, nx] == 2

        def first():
            return next((k for k in range(8) if at(k)), None)

        while True:
            if at(d):
                i = d
            else:
                i = first()
                if i is None:
                    # A dead end away from the start: back along the walk to the last cell
                    # with a neighbour still to trace, when there is one.
                    if abs(cx - sx) <= 1 and abs(cy - sy) <= 1:
                        break
                    j = next((j for j in range(len(cells) - 2, -1, -1)
                              if any(0 <= cells[j][0] + dx < gw and 0 <= cells[j][1] + dy < gh
                                     and g[cells[j][1] + dy, cells[j][0] + dx] == 2 for dx, dy, _ in TRACE)), None)
                    if j is None:
                        break
                    for b in reversed(steps[j:]):
                        code.append(INV[(-TRACE[b][0], -TRACE[b][1])])
                    del cells[j + 1:], steps[j:]
                    cx, cy = cells[j]
                    continue
                d = i
            cx, cy = cx + TRACE[i][0], cy + TRACE[i][1]
            g[cy, cx] = 3
            code.append(TRACE[i][2])
            cells.append((cx, cy))
            steps.append(i)
        for dx, dy, ch in TRACE:
            if (cx + dx, cy + dy) == (sx, sy):
                code.append(ch)
                break
        red = reduce_by_cells(code, S, (sx - 2) % S, (sy - 2) % S)
        res.append(SEP)
        px, py = (sx - 2) // S, (sy - 2) // S
        for i, ch in enumerate(red):
            if i == 0 or i == len(red) - 1 or ch != red[i - 1]:
                res.append((px, py))
            px, py = px + STEP[ch][0], py + STEP[ch][1]
    res.append(SEP)
    return res


def merge_boxes(boxes, overlap):
    """Inclusive boxes (l, t, r, b) merged pairwise while two match: with overlap when they
    share a pixel, else when the second lies inside the first."""
    def match(p, q):
        if overlap:
            return max(p[0], q[0]) <= min(p[2], q[2]) and max(p[1], q[1]) <= min(p[3], q[3])
        return p[0] <= q[0] and q[2] <= p[2] and p[1] <= q[1] and q[3] <= p[3]

    boxes = list(boxes)
    merged = True
    while merged:
        merged = False
        for i, j in ((i, j) for i in range(len(boxes)) for j in range(len(boxes)) if i != j):
            if match(boxes[i], boxes[j]):
                p, q = boxes[i], boxes[j]
                boxes[i] = (min(p[0], q[0]), min(p[1], q[1]), max(p[2], q[2]), max(p[3], q[3]))
                del boxes[j]
                merged = True
                break
    return sorted(boxes)


M32 = 0xFFFFFFFF


def encipher(y, z, k):
    s = 0
    for _ in range(32):
        s = (s + 0x9E3779B9) & M32
        t = (((((z << 4) & M32) + k[0]) & M32 ^ z) + s & M32) ^ (z >> 5)
        y = (y + t + k[1]) & M32
        t = (((((y << 4) & M32) + k[2]) & M32 ^ y) + s & M32) ^ (y >> 5)
        z = (z + t + k[3]) & M32
    return y, z


def decipher(y, z, k):
    s = 0xC6EF3720
    for _ in range(32):
        t = (((((y << 4) & M32) + k[2]) & M32 ^ y) + s & M32) ^ (y >> 5)
        z = (z - (t + k[3])) & M32
        t = (((((z << 4) & M32) + k[0]) & M32 ^ z) + s & M32) ^ (z >> 5)
        y = (y - (t + k[1])) & M32
        s = (s - 0x9E3779B9) & M32
    return y, z


def passphrase_key(text):
    h = [0, 0, 0, 0]
    for c in text.encode():
        h[0] = (h[0] * 8199 + c) & M32
        for j in (1, 2, 3):
            h[j] = (c + (h[j] << (j + 3)) + (h[j] << (j + 13)) - h[j]) & M32
    return b"".join(v.to_bytes(4, "little") for v in h)


def xorshift(seed):
    x, y, z, w = seed
    while True:
        t = (x ^ (x << 11)) & M32
        x, y, z = y, z, w
        w = (w ^ (w >> 19) ^ t ^ (t >> 8)) & M32
        yield w


def scramble_rows(data, rowlen, key16, tea2, decrypt):
    pk = [int.from_bytes(key16[4 * i:4 * i + 4], "little") for i in range(4)]
    gen = xorshift(pk)
    out = bytearray(data)
    for r in range(0, len(data), rowlen):
        i = 0
        while i + 8 <= rowlen:
            k = [next(gen) for _ in range(4)] if tea2 else pk
            y = int.from_bytes(out[r + i:r + i + 4], "little")
            z = int.from_bytes(out[r + i + 4:r + i + 8], "little")
            y, z = (decipher if decrypt else encipher)(y, z, k)
            out[r + i:r + i + 4] = y.to_bytes(4, "little")
            out[r + i + 4:r + i + 8] = z.to_bytes(4, "little")
            i += 8
        for j in range(rowlen - i):
            out[r + i + j] ^= key16[j]
    return bytes(out)


# ---- the cases -----------------------------------------------------------------------------------

for line in open(os.path.join(DIR, "cases.txt")):
    a = line.split()
    if not a:
        continue
    name, args = a[0], a[1:]
    tag = " ".join(a)
    if name == "shencastan":
        W, H = int(args[0]), int(args[1])
        img = load(args[2], (H, W, 3))
        got = load(args[3], (H, W))
        want = shen_castan(img, float(args[4]), float(args[5]), int(args[6]), int(args[7]), args[8] == "1")
        bad = np.argwhere(got != want)
        check(tag, bad.size == 0, f"{len(bad)} pixels differ, first (y, x) {bad[:5].tolist()}")
    elif name == "hough":
        W, H = int(args[0]), int(args[1])
        bits = load(args[2], (H, W))
        want = hough(bits, int(args[3]), float(args[4]))
        check(tag, abs(want - float(args[5])) < 1e-9, f"model {want}")
    elif name == "sobel":
        W, H = int(args[0]), int(args[1])
        want = sobel(load(args[2], (H, W, 3)))
        got = load(args[3], (H, W))
        check(tag, np.array_equal(got, want), f"{int((got != want).sum())} pixels differ")
    elif name == "sharpen":
        W, H = int(args[0]), int(args[1])
        want = sharpen(load(args[2], (H, W, 3)), *(int(v) for v in args[4:10]))
        got = load(args[3], (H, W, 3))
        check(tag, np.array_equal(got, want), f"{int((got != want).sum())} samples differ")
    elif name == "unsharp":
        W, H = int(args[0]), int(args[1])
        want = unsharp(load(args[2], (H, W, 3)), load(args[3], (H, W, 3)), float(args[6]), float(args[7]))
        got = load(args[4], (H, W, 3))
        check(tag, np.array_equal(got, want), f"{int((got != want).sum())} samples differ")
    elif name == "redeye":
        W, H = int(args[0]), int(args[1])
        want = red_eyes(load(args[2], (H, W, 3)))
        got = load(args[3], (H, W, 3))
        check(tag, np.array_equal(got, want), f"{int((got != want).sum())} samples differ")
    elif name == "histdist":
        mode, n = int(args[0]), int(args[1])
        h1 = [int(v) for v in args[2:2 + n]]
        h2 = [int(v) for v in args[2 + n:2 + 2 * n]]
        got = float(args[2 + 2 * n])
        want = hist_distance(h1, h2, mode)
        check(tag[:60], abs(got - want) <= 1e-12 * max(1, abs(want)), f"got {got} model {want}")
    elif name == "trace":
        W, H, S = int(args[0]), int(args[1]), int(args[2])
        mask = load(args[3], (H, W))
        got = [tuple(int(v) for v in p.split(",")) for p in args[4:]]
        want = trace(mask != 0, S)
        check(tag[:60], got == want, f"got {got[:12]} model {want[:12]}")
    elif name == "chain":
        S, code, got = int(args[0]), args[1], args[2] if len(args) > 2 else ""
        check(tag, post_process(code, S) == got, f"model {post_process(code, S)}")
    elif name == "tea":
        k = [int(v, 16) for v in args[0:4]]
        y, z, ey, ez = (int(v, 16) for v in args[4:8])
        check(tag, encipher(y, z, k) == (ey, ez), f"model {encipher(y, z, k)}")
        check(tag + " back", decipher(ey, ez, k) == (y, z), "decipher")
    elif name == "pass":
        text = bytes.fromhex(args[0]).decode() if args[0] != "-" else ""
        check(tag, passphrase_key(text).hex() == args[1], f"model {passphrase_key(text).hex()}")
    elif name == "scramble":
        rowlen, tea2, key = int(args[0]), args[1] == "1", bytes.fromhex(args[2])
        plain = open(os.path.join(DIR, args[3]), "rb").read()
        got = open(os.path.join(DIR, args[4]), "rb").read()
        want = scramble_rows(plain, rowlen, key, tea2, False)
        check(tag, got == want, "encrypted bytes differ")
        check(tag + " back", scramble_rows(got, rowlen, key, tea2, True) == plain, "model does not restore")
    elif name == "objects":
        from scipy import ndimage

        W, H = int(args[0]), int(args[1])
        img = load(args[2], (H, W))
        got = sorted(tuple(int(v) for v in r.split(",")) for r in args[3:])
        labels, n = ndimage.label(img == 0, structure=np.ones((3, 3)))
        want = sorted((sl[1].start, sl[0].start, sl[1].stop - 1, sl[0].stop - 1) for sl in ndimage.find_objects(labels))
        check(tag[:60], got == want, f"got {got} scipy {want}")
    elif name == "objectscv":
        # The boxes of OpenCV's 8-connected components of the dark pixels, merged by the rule
        # the boxes were found with until no two match: with merge (M 1) boxes that share a
        # pixel, without it boxes that lie inside another. Either way the outcome does not
        # depend on the order of the merges.
        import cv2

        W, H, Q, M = int(args[0]), int(args[1]), int(args[2]), args[3] == "1"
        img = load(args[4], (H, W))
        got = sorted(tuple(int(v) for v in r.split(",")) for r in args[5:])
        n, _, stats, _ = cv2.connectedComponentsWithStats((img == 0).astype(np.uint8), connectivity=8)
        want = merge_boxes([(int(s[0]), int(s[1]), int(s[0] + s[2] - 1), int(s[1] + s[3] - 1)) for s in stats[1:n]], M)
        check(f"objects at quality {Q} merge {int(M)}", got == want,
              f"got {got}, OpenCV {want}, missing {sorted(set(want) - set(got))}, extra {sorted(set(got) - set(want))}")
    else:
        FAIL.append("unknown case " + name)

if FAIL:
    print("\n".join(FAIL))
    sys.exit(1)
print("ok")
