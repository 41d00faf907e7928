"""ieconv -op colour reduction, black and white, histograms, equalisation, kFill and
morphology: every result against a model written here from the operations' definitions,
scipy's grey dilation and erosion, ImageMagick's colour count and its 256-colour reduction."""
import os
import sys

import numpy as np
from PIL import Image
from scipy import ndimage

sys.path.insert(0, os.path.dirname(__file__))
from oracle_common import expect, expect_refused, failures, ieconv_ops, run, scratch_folder  # noqa: E402
from quantize_model import Index, dither as dither_to_palette, learn, palette_of  # noqa: E402

IECONV = sys.argv[1]
COEF = (21, 71, 8)
tmp = scratch_folder("proc_reduce_")
rng = np.random.RandomState(66)


def path(name):
    return os.path.join(tmp, name)


def ops(src, dst, *op_texts):
    return ieconv_ops(IECONV, src, dst, *op_texts).stdout.decode()


def save(a, name):
    Image.fromarray(a).save(path(name))
    return path(name)


def rgb_out(name):
    return np.asarray(Image.open(path(name)).convert("RGB")).astype(np.int64)


def bits_out(name):
    return np.asarray(Image.open(path(name)).convert("L")) > 0


def gray(rgb):
    rgb = np.asarray(rgb).astype(np.int64)
    return (rgb[..., 0] * COEF[0] + rgb[..., 1] * COEF[1] + rgb[..., 2] * COEF[2]) // 100


def tdiv(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def photo(w, h, seed):
    """A smooth picture with grain: thousands of colours, as a photograph has."""
    r = np.random.RandomState(seed)
    y, x = np.mgrid[0:h, 0:w]
    base = np.stack([128 + 100 * np.sin(x / 9.0 + seed), 128 + 90 * np.cos(y / 7.0),
                     128 + 80 * np.sin((x + y) / 13.0)], axis=-1)
    return np.clip(base + r.randint(-12, 13, (h, w, 3)), 0, 255).astype(np.uint8)


# ---- the quantisers -------------------------------------------------------------------------

def exact_table(a, n):
    seen, order = {}, []
    for p in a.reshape(-1, 3):
        k = tuple(int(v) for v in p)
        if k not in seen:
            if len(order) == n:
                return None
            seen[k] = len(order)
            order.append(k)
    return order


def box_quantizer(a, max_colors):
    """Box splitting over the 32 x 32 x 32 histogram; returns (palette, index function)."""
    h, w = a.shape[:2]
    total = float(w * h)
    q = a.reshape(-1, 3).astype(np.int64) >> 3
    cells = (q[:, 0] << 10) | (q[:, 1] << 5) | q[:, 2]
    hist3 = np.bincount(cells, minlength=32768).reshape(32, 32, 32)

    def stats(b):
        b["var"] = 0.0
        b["mean"] = [0.0, 0.0, 0.0]
        if b["count"] == 0:
            return
        var = 0.0
        for c in range(3):
            s1 = 0.0
            s2 = 0.0
            for v in range(b["lo"][c], b["hi"][c]):
                s1 += float(v) * b["hist"][c][v]
                s2 += float(v) * v * b["hist"][c][v]
            b["mean"][c] = s1 / b["count"]
            var += s2 - b["mean"][c] * b["mean"][c] * b["count"]
        b["var"] = var / total

    def marg(lo, hi):
        sub = hist3[lo[0]:hi[0], lo[1]:hi[1], lo[2]:hi[2]]
        out = [[0] * 32 for _ in range(3)]
        for c, axes in ((0, (1, 2)), (1, (0, 2)), (2, (0, 1))):
            s = sub.sum(axis=axes)
            for i, v in enumerate(s):
                out[c][lo[c] + i] = int(v)
        return out

    def copy(b):
        return {"var": b["var"], "mean": list(b["mean"]), "count": b["count"],
                "hist": [list(x) for x in b["hist"]], "lo": list(b["lo"]), "hi": list(b["hi"])}

    def axis_split(box, c):
        if box["hi"][c] == box["lo"][c] + 1:
            return None
        start = min(max(int(round((box["lo"][c] + box["mean"][c]) * 0.5)), 0), 31)
        stop = min(max(int(round((box["hi"][c] + box["mean"][c]) * 0.5)), 0), 31)
        hist = box["hist"][c]
        count = box["count"]
        below = 0.0
        for v in range(box["lo"][c], start):
            below += hist[v]
        best, acc, cut, cut_count = -1.0, 0.0, start, float(count)
        for f in range(start, stop + 1):
            below += hist[f]
            if below == count:
                break
            acc += float(hist[f]) * f / count
            score = below / (count - below) * (box["mean"][c] - acc) * (box["mean"][c] - acc)
            if score > best:
                best, cut, cut_count = score, f, below
        cut += 1
        lo, hi = copy(box), copy(box)
        lo["count"] = int(cut_count)
        lo["hi"][c] = cut
        hi["count"] = count - int(cut_count)
        hi["lo"][c] = cut
        if lo["count"] == 0 or hi["count"] == 0:
            return None
        lo["hist"] = marg(lo["lo"], lo["hi"])
        hi["hist"] = [[box["hist"][k][v] - lo["hist"][k][v] for v in range(32)] for k in range(3)]
        for b in (lo, hi):
            for k in range(3):
                first, last = b["lo"][k], b["hi"][k] - 1
                while first < last and b["hist"][k][first] == 0:
                    first += 1
                while last > first and b["hist"][k][last] == 0:
                    last -= 1
                b["lo"][k], b["hi"][k] = first, last + 1
            stats(b)
        return lo, hi

    fail = 17523.6
    b0 = {"count": w * h, "hist": marg([0, 0, 0], [32, 32, 32]), "lo": [0, 0, 0], "hi": [32, 32, 32]}
    stats(b0)
    boxes = [b0]
    while len(boxes) < min(max_colors, 256):
        pick, best = -1, 0.0
        for i, b in enumerate(boxes):
            if b["var"] > best:
                best, pick = b["var"], i
        if pick < 0:
            break
        box = boxes[pick]
        pairs = [axis_split(box, c) if box["var"] != 0 and box["count"] != 0 else None for c in range(3)]
        score = [p[0]["var"] + p[1]["var"] if p else fail for p in pairs]
        c = -1
        if score[0] < fail and score[0] <= score[1] and score[0] <= score[2]:
            c = 0
        elif score[1] < fail and score[1] <= score[0] and score[1] <= score[2]:
            c = 1
        elif score[2] < fail:
            c = 2
        if c < 0:
            box["var"] = 0.0
            continue
        boxes[pick] = pairs[c][0]
        boxes.append(pairs[c][1])
    palette = [tuple(int(round(m)) * 8 for m in b["mean"]) for b in boxes]
    cmap = np.zeros(32768, np.int64)
    for i, b in enumerate(boxes):
        for r in range(b["lo"][0], b["hi"][0]):
            for g in range(b["lo"][1], b["hi"][1]):
                for bl in range(b["lo"][2], b["hi"][2]):
                    cmap[(r << 10) | (g << 5) | bl] = i
    return palette, lambda px: cmap[((px[..., 0].astype(np.int64) >> 3) << 10) |
                                    ((px[..., 1].astype(np.int64) >> 3) << 5) | (px[..., 2].astype(np.int64) >> 3)]


def neural_quantizer(a, n):
    """The self-organising network (quantize_model.py); returns (palette, index)."""
    net = learn(a, n)
    search = Index(net)
    palette = [tuple(int(v) for v in p) for p in palette_of(net)]

    def index_all(px):
        out = np.zeros(px.shape[:2], np.int64)
        memo = {}
        for yy in range(px.shape[0]):
            for xx in range(px.shape[1]):
                k = tuple(int(v) for v in px[yy, xx])
                if k not in memo:
                    memo[k] = search.lookup(*k)
                out[yy, xx] = memo[k]
        return out

    return palette, index_all


def quantizer(a, n):
    """The palette and index function TIEQuantizer gives an ie24RGB source."""
    if (a[..., 0] == a[..., 1]).all() and (a[..., 1] == a[..., 2]).all():
        ramp = [(int(256.0 / n * i),) * 3 for i in range(n)]
        return ramp, lambda px: (px[..., 0].astype(np.int64) * n) // 256
    table = exact_table(a, n)
    if table is not None:
        lut = {c: i for i, c in enumerate(table)}
        return table + [(0, 0, 0)] * (n - len(table)), \
            lambda px: np.array([[lut[tuple(int(v) for v in p)] for p in row] for row in px])
    return box_quantizer(a, n) if n < 128 else neural_quantizer(a, n)


def quantize_model(a, n):
    pal, idx = quantizer(a, n)
    pal = np.array(pal + [(0, 0, 0)] * (n - len(pal)), np.int64)
    return pal[idx(a)]


# Exact tables, gray ramps, box splitting and the network, in place (ConvertTo N).
few = np.array([[10, 20, 30], [200, 100, 0], [0, 0, 255], [9, 9, 9], [255, 255, 254]], np.uint8)
cases = [
    ("exact", few[rng.randint(0, 5, (11, 13))], 5),
    ("gray ramp", np.repeat(rng.randint(0, 256, (12, 9, 1)), 3, axis=2).astype(np.uint8), 7),
    ("box 16", photo(40, 30, 1), 16),
    ("box 100", photo(37, 23, 2), 100),
    ("network 256", photo(64, 48, 3), 256),
    ("network 300", photo(50, 40, 4), 300),
]
for name, a, n in cases:
    ops(save(a, "q.png"), path("q_out.png"), f"ConvertTo {n}")
    got = rgb_out("q_out.png")
    want = quantize_model(a, n)
    expect(np.array_equal(got, want), f"ConvertTo {n} ({name}): {(got != want).any(axis=-1).sum()} pixels differ")

# The palette itself (ConvertToPalette prints it): exact tables keep first-seen order.
out = ops(path("q.png"), path("q_out.png"), "ConvertToPalette 5")
a = few[rng.randint(0, 5, (6, 7))]
out = ops(save(a, "q5.png"), path("q_out.png"), "ConvertToPalette 8")
pal = [tuple(int(v) for v in t.split(",")) for t in out.split()[1:]]
expect(pal[:len(exact_table(a, 8))] == exact_table(a, 8), f"exact palette order {pal}")

# ---- error diffusion to a palette ---------------------------------------------------------------

def dither_fs_model(a, n):
    pal, _ = quantizer(a, n)
    pal = np.array(pal + [(0, 0, 0)] * (n - len(pal)), np.int64)
    return pal, dither_to_palette(a, pal)


for name, a, n in [("box 16", photo(30, 20, 5), 16), ("gray 8", np.repeat(photo(17, 11, 6)[..., :1], 3, 2), 8),
                   ("network 200", photo(40, 30, 7), 200)]:
    ops(save(a, "d.png"), path("d_out.png"), f"ConvertTo {n} Dithering")
    im = Image.open(path("d_out.png"))
    pal, idx = dither_fs_model(a, n)
    if im.mode == "P":
        got_idx = np.asarray(im).astype(np.int64)
        got_pal = np.array(im.getpalette()[:3 * n], np.int64).reshape(-1, 3)
        expect(np.array_equal(got_idx, idx), f"DitherToPaletteFS {name}: indexes")
        expect(np.array_equal(got_pal[:len(pal)], pal[:len(got_pal)]), f"DitherToPaletteFS {name}: palette")
    else:
        # A gray palette is written as gray levels: compare the colours.
        expect(np.array_equal(np.asarray(im.convert("RGB")).astype(np.int64), pal[idx]), f"DitherToPaletteFS {name}")

# ---- histograms, counts, statistics ---------------------------------------------------------------

a = photo(23, 17, 8)
out = ops(save(a, "h.png"), path("h_out.png"), "GetHistogram", "CalcAverageRGB", "CalcStdDev", "CalcImageNumColors")
lines = {ln.split()[0]: ln.split()[1:] for ln in out.splitlines()}
for i, name in enumerate("RGB"):
    expect([int(v) for v in lines[name]] == np.bincount(a[..., i].ravel(), minlength=256).tolist(), f"histogram {name}")
expect([int(v) for v in lines["Gray"]] == np.bincount(gray(a).ravel(), minlength=256).tolist(), "histogram Gray")
expect([int(v) for v in lines["average"]] == [int(a[..., c].astype(np.int64).sum() // a[..., c].size) for c in range(3)],
       "CalcAverageRGB")
s = []
for c in range(3):
    v = a[..., c].astype(np.float64)
    nz = v[v != 0]
    mean = nz.mean() if nz.size else 0.0
    s.append(np.sqrt(((v - mean) ** 2).mean()))
expect(abs(float(lines["stddev"][0]) - sum(s) / 3) < 1e-6, f"CalcStdDev {lines['stddev']} {sum(s) / 3}")
# Colour counts against ImageMagick.
for name, img in [("photo", a), ("few", few[rng.randint(0, 5, (9, 9))]), ("one", np.full((4, 5, 3), 77, np.uint8))]:
    out = ops(save(img, "k.png"), path("k_out.png"), "CalcImageNumColors")
    k = run("/usr/bin/identify", "-format", "%k", path("k.png")).stdout.decode().strip()
    expect(out.split() == ["colors", k], f"colour count {name}: {out.strip()} vs identify {k}")
# An all-zero channel has the mean 0 (nothing to divide by).
z = np.zeros((5, 6, 3), np.uint8)
z[..., 0] = rng.randint(1, 256, (5, 6))
out = ops(save(z, "z.png"), path("z_out.png"), "CalcStdDev")
sr = np.sqrt(((z[..., 0] - z[..., 0].mean()) ** 2).mean())
sz = np.sqrt((0.0 ** 2))
expect(abs(float(out.split()[1]) - (sr + 2 * sz) / 3) < 1e-6, f"CalcStdDev zero channels {out}")

# ---- equalisations ----------------------------------------------------------------------------------

def hist_equalize_model(a, lo, hi):
    hi = [max(v, 1) for v in hi]
    if hi == list(lo):
        return a.astype(np.int64)
    out = a.astype(np.int64).copy()
    for c in range(3):
        d = 1 if lo[c] == 255 else 255 - lo[c]
        t1 = np.clip(np.round((np.arange(256) - lo[c]) / d * 255), 0, 255).astype(np.int64)
        t2 = np.clip(np.round(t1 / hi[c] * 255), 0, 255).astype(np.int64)
        out[..., c] = t2[a[..., c]]
    return out


a = photo(19, 13, 9)
for lo, hi in [((0, 0, 0), (255, 255, 255)), ((30, 40, 50), (200, 220, 240)), ((255, 0, 9), (0, 1, 128)),
               ((1, 1, 1), (0, 0, 0))]:
    ops(save(a, "e.png"), path("e_out.png"), "HistEqualize %d %d %d %d %d %d" % (lo + hi))
    expect(np.array_equal(rgb_out("e_out.png"), hist_equalize_model(a, lo, hi)), f"HistEqualize {lo} {hi}")


def auto_equalize_model(a):
    h, w = a.shape[:2]
    g = gray(a)
    hist = np.bincount(g.ravel(), minlength=256)
    target = w * h / 256
    left, right = [0] * 256, [0] * 256
    acc, i = 0.0, 0
    for L in range(256):
        left[L] = min(max(i, 0), 255)
        acc += hist[L]
        while acc > target:
            acc -= target
            i += 1
        right[L] = min(max(i, 0), 255)
    left, right = np.array(left), np.array(right)
    ai = a.astype(np.int64)
    out = ai.copy()
    for y in range(h):
        for x in range(w):
            ys = [max(y - 1, 0), y, min(y + 1, h - 1)]
            xs = [max(x - 1, 0), x, min(x + 1, w - 1)]
            m = np.clip(sum(ai[yy, xx] for yy in ys for xx in xs) // 9, 0, 255)
            gp, gm = g[y, x], gray(m)
            if left[gp] == right[gp]:
                out[y, x] = left[ai[y, x]]
            elif gm > right[gp]:
                out[y, x] = right[ai[y, x]]
            elif gm < left[gp]:
                out[y, x] = left[ai[y, x]]
            else:
                out[y, x] = m
    return out


for name, img in [("photo", photo(21, 15, 10)), ("flat", np.full((6, 7, 3), (90, 20, 200), np.uint8)),
                  ("two levels", np.where(rng.rand(9, 9, 1) < 0.5, 40, 180).repeat(3, 2).astype(np.uint8))]:
    ops(save(img, "ae.png"), path("ae_out.png"), "HistAutoEqualize")
    expect(np.array_equal(rgb_out("ae_out.png"), auto_equalize_model(img)), f"HistAutoEqualize {name}")

# ---- black and white ----------------------------------------------------------------------------------

def serpentine_model(a):
    g = gray(a)
    h, w = g.shape
    out = np.zeros((h, w), bool)
    cur, nxt = [0.0] * w, [0.0] * w
    d = 1
    for y in range(h):
        nxt = [0.0] * w
        for i in range(w):
            x = i if d > 0 else w - 1 - i
            v = g[y, x] + cur[x]
            o = 255 if np.floor(v + 0.5) >= 128 else 0
            out[y, x] = o == 255
            e = v - o
            nxt[x] += e * 5 / 16
            if 0 <= x + d < w:
                cur[x + d] += e * 7 / 16
                nxt[x + d] += e * 1 / 16
            if 0 <= x - d < w:
                nxt[x - d] += e * 3 / 16
        cur = nxt
        d = -d
    return out


for name, img in [("photo", photo(33, 21, 11)), ("gray 128", np.full((5, 9, 3), 128, np.uint8)),
                  ("gray 127", np.full((5, 9, 3), 127, np.uint8))]:
    ops(save(img, "fs.png"), path("fs_out.png"), "ConvertToBW_FloydSteinberg")
    expect(np.array_equal(bits_out("fs_out.png"), serpentine_model(img)), f"ConvertToBW_FloydSteinberg {name}")


def local_threshold_model(a, win, mode, offset):
    g = gray(a)
    h, w = g.shape
    half = win // 2
    out = np.zeros((h, w), bool)
    for y in range(h):
        for x in range(w):
            blk = g[max(y - half + 1, 0):min(y + half, h - 1) + 1, max(x - half + 1, 0):min(x + half, w - 1) + 1]
            v = blk.ravel()
            if mode == "Mean":
                t = int(v.sum()) // v.size - offset
            elif mode == "Median":
                t = int(np.sort(v)[v.size // 2]) - offset
            else:
                t = ((int(v.min()) + int(v.max())) >> 1) - offset
            out[y, x] = g[y, x] >= t
    return out


a = photo(26, 19, 12)
save(a, "lt.png")
for win in (2, 3, 6, 15, 1000):
    for mode in ("Mean", "Median", "MeanMinMax"):
        for offset in (0, 7, -4):
            ops(path("lt.png"), path("lt_out.png"), f"ConvertToBWLocalThreshold {win} {mode} {offset}")
            expect(np.array_equal(bits_out("lt_out.png"), local_threshold_model(a, win, mode, offset)),
                   f"ConvertToBWLocalThreshold {win} {mode} {offset}")
# A median window taller than the histogram has bins, and offsets at the ends of the
# 32-bit range (the threshold must not wrap round).
a = photo(140, 30, 14)
save(a, "lt.png")
for win, mode, offset in ((300, "Median", 0), (300, "Median", 9), (15, "Median", -2147483648),
                          (15, "Mean", -2147483648), (15, "MeanMinMax", -2147483648), (15, "Median", 2147483647),
                          (15, "Mean", 2147483647), (15, "MeanMinMax", 2147483647)):
    ops(path("lt.png"), path("lt_out.png"), f"ConvertToBWLocalThreshold {win} {mode} {offset}")
    expect(np.array_equal(bits_out("lt_out.png"), local_threshold_model(a, win, mode, offset)),
           f"ConvertToBWLocalThreshold {win} {mode} {offset} on 140x30")
a = photo(26, 19, 12)
save(a, "lt.png")
# Windows below 2 hold no pixel: refused.
for win in (1, 0):
    expect_refused(IECONV, f"ConvertToBWLocalThreshold {win} Mean 0", path("lt.png"), path("lt_out.png"))

# Ordered and threshold black and white, the entropy threshold.
BAYER = np.array([[0, 32, 8, 40, 2, 34, 10, 42], [48, 16, 56, 24, 50, 18, 58, 26], [12, 44, 4, 36, 14, 46, 6, 38],
                  [60, 28, 52, 20, 62, 30, 54, 22], [3, 35, 11, 43, 1, 33, 9, 41], [51, 19, 59, 27, 49, 17, 57, 25],
                  [15, 47, 7, 39, 13, 45, 5, 37], [63, 31, 55, 23, 61, 29, 53, 21]])
a = photo(29, 18, 13)
a[0, :5] = 252
ops(save(a, "bw.png"), path("bw_out.png"), "ConvertToBWOrdered")
yy, xx = np.mgrid[0:a.shape[0], 0:a.shape[1]]
level = np.where((a >= 251).all(axis=-1), 64, gray(a) >> 2)
expect(np.array_equal(bits_out("bw_out.png"), level > BAYER[xx & 7, yy & 7]), "ConvertToBWOrdered")


def entropy_threshold(g):
    p = np.bincount(g.ravel(), minlength=256) / g.size
    htotal = 0.0
    for v in p:
        if v > 0:
            htotal -= v * np.log(v)
    P, hb, best, t_best = 0.0, 0.0, 0.0, -2
    for t in range(1, 256):
        P += p[t - 1]
        if p[t - 1] > 0:
            hb -= p[t - 1] * np.log(p[t - 1])
        if 0 < P < 1:
            score = np.log(P - P * P) + hb / P + (htotal - hb) / (1 - P)
            if score > best:
                best, t_best = score, t
    return t_best


for t in (128, 0, 255, -1, -2):
    ops(path("bw.png"), path("bw_out.png"), f"ConvertToBWThreshold {t}")
    g = gray(a)
    if t == -1:
        avg = [int(a[..., c].astype(np.int64).sum(axis=1).__floordiv__(a.shape[1]).sum() // a.shape[0]) for c in range(3)]
        thr = (avg[0] * COEF[0] + avg[1] * COEF[1] + avg[2] * COEF[2]) // 100
    elif t == -2:
        thr = entropy_threshold(g)
    else:
        thr = t
    expect(np.array_equal(bits_out("bw_out.png"), g >= thr), f"ConvertToBWThreshold {t} (threshold {thr})")

# ---- kFill ----------------------------------------------------------------------------------------------

def kfill_tables():
    off, on = [False] * 256, [False] * 256
    for p in range(256):
        bit = [(p >> i) & 1 for i in range(8)]
        n_on = sum(bit)
        n_off = 8 - n_on
        corners = bit[0] + bit[2] + bit[4] + bit[6]
        e = [bit[1], bit[3], bit[5], bit[7]]
        groups = sum(1 for i in range(4) if not e[i] and e[(i + 1) % 4])
        for c, a1, a2 in ((0, 1, 7), (2, 1, 3), (4, 3, 5), (6, 5, 7)):
            if bit[c] and not bit[a1] and not bit[a2]:
                groups += 1
        off[p] = groups <= 1 and (n_off == 8 or (n_off == 5 and corners == 2))
        on[p] = groups <= 1 and (n_on > 5 or (n_on == 5 and corners == 2))
    return off, on


OFF, ON = kfill_tables()
RING = [(-1, -1), (0, -1), (1, -1), (1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0)]


def kfill_model(bits, iterations, invert):
    b = bits.copy()
    if invert:
        b = ~b
    h, w = b.shape
    if h < 3 or w < 3 or iterations == 0:
        return ~b if invert else b
    v = np.zeros((h, w), np.int64)
    v[1:h - 1, 1:w - 1] = np.where(b[1:h - 1, 1:w - 1], 255, 0)
    st = {"lo": 1, "hi": 254}

    def ring(x, y, on_pass):
        p = 0
        for i, (dx, dy) in enumerate(RING):
            val = v[y + dy, x + dx]
            if (val > st["hi"]) if on_pass else (val >= st["lo"]):
                p |= 1 << i
        return p

    def visit(x, y, on_pass):
        if on_pass:
            if v[y, x] < st["hi"] and ON[ring(x, y, True)]:
                v[y, x] = st["hi"]
                return 1
        elif v[y, x] > st["lo"] and OFF[ring(x, y, False)]:
            v[y, x] = st["lo"]
            return 1
        return 0

    runs = [[] for _ in range(h)]
    changed = 0
    for y in range(1, h - 1):
        for x in range(1, w - 1):
            if v[y, x] >= st["lo"]:
                if runs[y] and x - runs[y][-1][1] <= 4:
                    runs[y][-1][1] = x
                else:
                    runs[y].append([x, x])
            changed += visit(x, y, False)
    last, before, on_mode, passes = changed, 1, True, 1
    st["hi"] -= 1
    while passes < iterations and not (last == 0 and before == 0) and st["lo"] + 1 < st["hi"]:
        c = 0
        for y in range(1, h - 1):
            for a0, a1 in runs[y]:
                for x in range(max(a0 - 1, 1), min(a1 + 1, w - 2) + 1):
                    c += visit(x, y, on_mode)
        passes += 1
        before_changed = last != 0
        before, last = last, c
        if on_mode:
            st["lo"] += 1
            if before_changed:
                on_mode = False
        else:
            st["hi"] -= 1
            if before_changed:
                on_mode = True
    out = b.copy()
    out[1:h - 1, 1:w - 1] = v[1:h - 1, 1:w - 1] > st["lo"]
    return ~out if invert else out


def save_bits(bits, name):
    Image.fromarray(bits).convert("1").save(path(name))
    return path(name)


doc = rng.rand(40, 50) < 0.08  # specks
doc[10:30, 10:14] = True      # a stroke
doc[5, 5:45] = True           # a thin line
doc[20:25, 30:40] = True
doc[22, 33] = False           # a hole
for it, inv in [(1, False), (2, False), (3, True), (10, False), (10, True), (200, False)]:
    save_bits(doc, "kf.png")
    ops(path("kf.png"), path("kf_out.png"), f"RemoveNoise {it}" + (" invert" if inv else ""))
    expect(np.array_equal(bits_out("kf_out.png"), kfill_model(doc, it, inv)), f"RemoveNoise {it} {inv}")

# ---- morphology against scipy ----------------------------------------------------------------------------

g = rng.randint(0, 256, (23, 31)).astype(np.uint8)
g[5:9, 5:9] = 0
ga = np.repeat(g[..., None], 3, axis=2)
bw = rng.rand(23, 31) < 0.3
for r in (0, 1, 2, 5, 40):
    size = (2 * r + 1, 2 * r + 1)
    models = {
        "Maximum": lambda x: ndimage.grey_dilation(x, size=size, mode="nearest"),
        "Minimum": lambda x: ndimage.grey_erosion(x, size=size, mode="nearest"),
        "Opening": lambda x: ndimage.grey_dilation(ndimage.grey_erosion(x, size=size, mode="nearest"), size=size,
                                                   mode="nearest"),
        "Closing": lambda x: ndimage.grey_erosion(ndimage.grey_dilation(x, size=size, mode="nearest"), size=size,
                                                  mode="nearest"),
    }
    for op, model in models.items():
        ops(save(ga, "m.png"), path("m_out.png"), f"{op} {r}")
        expect(np.array_equal(rgb_out("m_out.png")[..., 0], model(g).astype(np.int64)), f"{op} {r} gray")
        ops(save_bits(bw, "mb.png"), path("mb_out.png"), f"{op} {r}")
        want = model(bw.astype(np.uint8) * 255) > 0
        expect(np.array_equal(bits_out("mb_out.png"), want), f"{op} {r} 1-bit")

# ---- a photograph to 256 colours beside ImageMagick ----------------------------------------------------------

a = photo(320, 240, 14)
save(a, "photo.png")
ops(path("photo.png"), path("photo_q.png"), "ConvertTo 256")
run("/usr/bin/convert", path("photo.png"), "+dither", "-colors", "256", path("photo_im.png"))
ours = np.abs(rgb_out("photo_q.png") - a.astype(np.int64)).sum(axis=-1).mean()
theirs = np.abs(rgb_out("photo_im.png") - a.astype(np.int64)).sum(axis=-1).mean()
expect(ours <= 1.25 * theirs, f"256 colours: mean error {ours:.3f} against ImageMagick's {theirs:.3f}")
ops(path("photo.png"), path("photo_pal.png"), "ConvertTo 256 Dithering")
kind = run("/usr/bin/identify", "-format", "%[type] %k", path("photo_pal.png")).stdout.decode().split()
expect(kind[0] == "Palette" and int(kind[1]) <= 256, f"dithered PNG read as {kind}")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("ok")
