# oracle test: ctest runs it in a temporary folder, given the build folder.
"""The library's canvas, text and transition frames through ieconv against independent
models: every deterministic transition effect frame by frame against numpy (exact), the
platform canvas's aliased shapes against a numpy model of its pixel conventions (exact),
and captions against PIL's DejaVu Sans metrics (within a pixel)."""
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
from PIL import Image, ImageDraw, ImageFont

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run  # noqa: E402

build = Path(sys.argv[1])
ieconv = build / "tools" / "ieconv"
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def load(path):
    return np.asarray(Image.open(path).convert("RGB")).astype(np.int64)


# ---- transitions -----------------------------------------------------------------------

H, W = 40, 66
rng = np.random.default_rng(11)
S0 = rng.integers(0, 256, (H, W, 3))
T0 = rng.integers(0, 256, (H, W, 3))
Image.fromarray(S0.astype(np.uint8)).save("a.png")
Image.fromarray(T0.astype(np.uint8)).save("b.png")
BG = np.array([0, 0, 0])
RED = np.array([255, 0, 0])


def halftone(src, w, h):
    """Each destination pixel the rounded mean of its footprint."""
    sh, sw = src.shape[:2]
    out = np.zeros((h, w, 3), np.int64)
    for i in range(h):
        ra = i * sh // h
        rb = max(ra + 1, -(-((i + 1) * sh) // h))
        for j in range(w):
            ca = j * sw // w
            cb = max(ca + 1, -(-((j + 1) * sw) // w))
            block = src[ra:rb, ca:cb].reshape(-1, 3)
            n = block.shape[0]
            out[i, j] = (block.sum(axis=0) + n // 2) // n
    return out


def put(V, src, x, y):
    """Draws all of src with its top-left corner at (x, y), clipped."""
    h, w = src.shape[:2]
    x0, y0, x1, y1 = max(x, 0), max(y, 0), min(x + w, W), min(y + h, H)
    if x0 < x1 and y0 < y1:
        V[y0:y1, x0:x1] = src[y0 - y:y1 - y, x0 - x:x1 - x]


def copy_rect(V, src, x, y, w, h):
    x0, y0, x1, y1 = max(x, 0), max(y, 0), min(x + w, W), min(y + h, H)
    if x0 < x1 and y0 < y1:
        V[y0:y1, x0:x1] = src[y0:y1, x0:x1]


def frame(k, s, V, S, T, first):
    start = s == 0 or first
    if k == 1:
        return (S * (1024 - s) + T * s) >> 10
    if k == 2:
        return (S * (1024 - s) + BG * s) >> 10
    if k == 3:
        return (BG * (1024 - s) + T * s) >> 10
    if k == 4:
        return frame(2, 2 * s, V, S, T, first) if s < 512 else frame(3, 2 * s - 1024, V, S, T, first)
    V = V.copy()
    if k in range(5, 17) or k in (27, 29):
        if start:
            V = S.copy()
    a = s * W >> 10
    xr, cw = round(W * (1024 - s) / 1024), round(s * W / 1024)
    ch, yb = round(s * H / 1024), round(H * (1024 - s) / 1024)
    dx, dy = (1024 - s) * W >> 10, (1024 - s) * H >> 10
    b, b2 = s * W >> 10, (1024 - s) * W >> 10
    h, h2 = s * H >> 10, (1024 - s) * H >> 10
    if k in (5, 6):
        V[:, :a] = T[:, :a]
        if k == 6 and a < W:
            V[:, a] = RED
    elif k in (7, 8):
        copy_rect(V, T, xr, 0, cw, H)
        if k == 8 and xr < W:
            V[:, xr] = RED
    elif k in (9, 10):
        V[:ch] = T[:ch]
        if k == 10 and ch < H:
            V[ch] = RED
    elif k in (11, 12):
        copy_rect(V, T, 0, yb, W, ch)
        if k == 12 and yb < H:
            V[yb] = RED
    elif k == 13:
        put(V, T, -dx, -dy)
    elif k == 14:
        put(V, T, dx, -dy)
    elif k == 15:
        put(V, T, -dx, dy)
    elif k == 16:
        put(V, T, dx, dy)
    elif k == 17:
        V = np.concatenate([T[:, W - b:], S[:, :W - b]], axis=1)
    elif k == 18:
        V = np.concatenate([T[:, :b], S[:, :W - b]], axis=1)
    elif k == 19:
        V = np.concatenate([S[:, W - b2:], T[:, :W - b2]], axis=1)
    elif k == 20:
        V = np.concatenate([S[:, :b2], T[:, :W - b2]], axis=1)
    elif k == 21:
        V = np.concatenate([T[H - h:], S[:H - h]], axis=0)
    elif k == 22:
        V = np.concatenate([T[:h], S[:H - h]], axis=0)
    elif k == 23:
        V = np.concatenate([S[H - h2:], T[:H - h2]], axis=0)
    elif k == 24:
        V = np.concatenate([S[H - h2:], T[h2:]], axis=0)
    elif k in (27, 28, 29, 30):
        p = s if k in (27, 29) else 1024 - s
        rx, ry = W // 2 - (p * (W // 2) >> 10), H // 2 - (p * (H // 2) >> 10)
        rw, rh = p * W >> 10, p * H >> 10
        if k in (28, 30):
            V = T.copy()
        src = T if k in (27, 29) else S
        if k in (27, 28):
            copy_rect(V, src, rx, ry, rw, rh)
        elif rw > 0 and rh > 0:
            put(V, halftone(src, rw, rh), rx, ry)
    return V


N = 9
steps = [round(i * 100 / (N - 1) * 1024 / 100) for i in range(N)]
for k in list(range(1, 25)) + [27, 28, 29, 30]:
    out = Path(f"t{k}")
    out.mkdir(exist_ok=True)
    run(ieconv, "transition", "a.png", "b.png", str(k), str(N), str(out))
    V = S0.copy()
    for i, s in enumerate(steps):
        V = frame(k, s, V, S0, T0, i == 0)
        ours = load(out / f"frame{i:04d}.png")
        if ours.shape != V.shape or not np.array_equal(ours, V):
            bad = np.argwhere(ours != V) if ours.shape == V.shape else "shape"
            expect(False, f"effect {k} step {s}: differs at {bad[:3] if not isinstance(bad, str) else bad}")
            break

# Two pictures of different sizes: 100 x 50 and 80 x 60 give 100 x 60 frames.
Image.fromarray(np.full((50, 100, 3), 200, np.uint8)).save("wide.png")
Image.fromarray(np.full((60, 80, 3), 50, np.uint8)).save("tall.png")
Path("fit").mkdir(exist_ok=True)
run(ieconv, "transition", "wide.png", "tall.png", "Cross Fade", "2", "fit", "-background", "00FF00")
f0, f1 = load("fit/frame0000.png"), load("fit/frame0001.png")
expect(f0.shape == (60, 100, 3) and f1.shape == (60, 100, 3), f"fitted frame sizes {f0.shape} {f1.shape}")
expect((f0[:5, :, 1] == 255).all() and (f0[5:55, :, 1] == 200).all(), "start picture not centred vertically")
expect((f1[:, :10, 1] == 255).all() and (f1[:, 10:90, 1] == 50).all(), "end picture not centred horizontally")
r = run(ieconv, "transition", "a.png", "b.png", "NoSuchEffect", "2", "fit", check=False)
expect(r.returncode == 2, "an unknown effect was accepted")

# Frames past the per-image limit are refused with an error, also when their size comes
# from the pictures (300 x 10 and 10 x 300 ask for 300 x 300 frames), and none is written.
Image.fromarray(np.full((10, 300, 3), 90, np.uint8)).save("flat.png")
Image.fromarray(np.full((300, 10, 3), 160, np.uint8)).save("thin.png")
for extra in ([], ["-size", "300x300"]):
    out = Path("refused" + "".join(extra).replace("-", "_"))
    out.mkdir(exist_ok=True)
    r = subprocess.run([str(ieconv), "transition", "flat.png", "thin.png", "Cross Fade", "2", str(out)] + extra,
                       capture_output=True, env=dict(os.environ, DN_MAX_IMAGE_PIXELS="50000"))
    expect(r.returncode == 1 and b"ieconv:" in r.stderr,
           f"frames past the limit {extra}: exit {r.returncode}, {r.stderr[-200:]!r}")
    expect(not any(out.iterdir()), f"frames past the limit {extra} were written")

# A large frame costs one frame of memory: the pictures stay at their own sizes and the
# frame being composed is written out row by row. The peak resident memory of a 2400 x 2400
# transition of the two small pictures stays within two frames of that of a 16 x 16 one
# (frame-size copies of both pictures, of the frame and of its pixels for the writer took
# more than five).


def peak_kb(*args):
    # The tool itself, not a fork server's run (whose memory its client would not show).
    env = {k: v for k, v in os.environ.items() if k != "PWK_TOOL_SERVERS"}
    p = subprocess.Popen([str(ieconv), "transition", "a.png", "b.png", "Cross Fade", "2"] + list(args),
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    expect(p.returncode == 0, f"ieconv transition {args}: exit {p.returncode}, {p.stderr.read()[-200:]!r}")
    p.stderr.close()
    return usage.ru_maxrss


for d in ("rss_small", "rss_large"):
    Path(d).mkdir(exist_ok=True)
frame_kb = 2400 * 2400 * 3 // 1024
small_kb = peak_kb("rss_small", "-size", "16x16")
large_kb = peak_kb("rss_large", "-size", "2400x2400")
expect(large_kb - small_kb <= 2 * frame_kb,
       f"a 2400 x 2400 transition peaked at {large_kb} KB, {small_kb} KB for 16 x 16 (frame {frame_kb} KB)")
expect(load("rss_large/frame0000.png").shape == (2400, 2400, 3), "the large frame was not written whole")

# ---- aliased shapes of the platform canvas ----------------------------------------------

CW, CH = 48, 40
ys, xs = np.mgrid[0:CH, 0:CW] + 0.5  # pixel centres


def in_ellipse(l, t, r, b):
    rx, ry = (r - l) / 2, (b - t) / 2
    if rx <= 0 or ry <= 0:
        return np.zeros_like(xs, bool)
    return ((xs - (l + r) / 2) / rx) ** 2 + ((ys - (t + b) / 2) / ry) ** 2 <= 1


def in_roundrect(l, t, r, b, cw, chh):
    inside = (xs >= l) & (xs < r) & (ys >= t) & (ys < b)
    rx, ry = min(cw, r - l) / 2, min(chh, b - t) / 2
    if rx <= 0 or ry <= 0:
        return inside
    cx = np.clip(xs, l + rx, r - rx)
    cy = np.clip(ys, t + ry, b - ry)
    return inside & (((xs - cx) / rx) ** 2 + ((ys - cy) / ry) ** 2 <= 1)


def model(fill, outline):
    img = np.full((CH, CW, 3), 255, np.int64)
    img[fill] = [255, 0, 0]
    img[outline] = [0, 0, 0]
    return img


def shape(pen, name, *args):
    run(ieconv, "canvas-shape", "plain", CW, CH, pen, name, *args, "shape.ppm")
    return load("shape.ppm")


for pen in (1, 3):
    l, t, r, b = 5, 4, 41, 33
    box = (xs >= l) & (xs < r) & (ys >= t) & (ys < b)
    border = box & ((xs < l + pen) | (xs > r - pen) | (ys < t + pen) | (ys > b - pen))
    expect(np.array_equal(shape(pen, "rect", l, t, r, b), model(box, border)), f"rect pen {pen}")
    outer, inner = in_ellipse(l, t, r, b), in_ellipse(l + pen, t + pen, r - pen, b - pen)
    expect(np.array_equal(shape(pen, "ellipse", r, b, l, t), model(inner, outer & ~inner)), f"ellipse pen {pen}")
    o, i = in_roundrect(l, t, r, b, 16, 12), in_roundrect(l + pen, t + pen, r - pen, b - pen, 16 - 2 * pen, 12 - 2 * pen)
    expect(np.array_equal(shape(pen, "roundrect", l, t, r, b, 16, 12), model(i, o & ~i)), f"roundrect pen {pen}")
    # The arc from the radial through (X3, Y3) counter-clockwise to the one through (X4, Y4).
    cx, cy = (l + r) / 2, (t + b) / 2
    a3, a4 = np.arctan2(-(4 - cy), 41 - cx), np.arctan2(-(33 - cy), 5 - cx)
    span = np.fmod(a4 - a3 + 4 * np.pi, 2 * np.pi)
    ang = np.fmod(np.arctan2(-(ys - cy), xs - cx) - a3 + 4 * np.pi, 2 * np.pi)
    ring = outer & ~inner & (ang <= span)
    got = shape(pen, "arc", l, t, r, b, 41, 4, 5, 33)
    expect(np.array_equal(got, model(np.zeros_like(ring), ring)), f"arc pen {pen}")
    expect(np.array_equal(shape(pen, "pie", l, t, r, b, 41, 4, 5, 33), got), f"pie without the layer is its arc, pen {pen}")

# A polygon's fill: pixels whose centre (x, y) lies inside (alternate rule, crossings with
# x_cross <= x on edges with y0 <= y < y1).
poly = [(3, 3), (44, 10), (20, 36), (25, 15), (6, 30)]
px, py = np.mgrid[0:CH, 0:CW][1].astype(float), np.mgrid[0:CH, 0:CW][0].astype(float)
count = np.zeros_like(px, int)
for (x0, y0), (x1, y1) in zip(poly, poly[1:] + poly[:1]):
    if y0 == y1:
        continue
    if y0 > y1:
        x0, y0, x1, y1 = x1, y1, x0, y0
    active = (py >= y0) & (py < y1)
    xc = x0 + (py - y0) * (x1 - x0) / (y1 - y0)
    count += active & (xc <= px)
inside = count % 2 == 1
flat = [str(v) for p in poly for v in p]
expect(np.array_equal(shape(0, "polygon", *flat), model(inside, np.zeros_like(inside))), "polygon fill")

# ---- captions -------------------------------------------------------------------------

Image.new("RGB", (400, 200), "white").save("white.png")
font = ImageFont.truetype(FONT, 24)
asc, desc = font.getmetrics()
text = "Hello Caption"
tw, th = font.getlength(text), asc + desc


def ink(path):
    a = load(path)
    ys_, xs_ = np.nonzero(a.min(axis=2) < 128)
    return xs_.min(), ys_.min(), xs_.max(), ys_.max()


def pil_ink(x, y):
    im = Image.new("L", (400, 200), 255)
    ImageDraw.Draw(im).text((x, y), text, font=font, fill=0)
    a = np.asarray(im)
    ys_, xs_ = np.nonzero(a < 128)
    return xs_.min(), ys_.min(), xs_.max(), ys_.max()


positions = {"-901": (400 // 20, 200 // 20), "-902": ((400 - round(tw)) // 2, (200 - th) // 2),
             "-903": (400 - round(tw) - 20, 200 - th - 10), "-904": (400 - round(tw), 200 - th), "37": (37, 37)}
for code, (px_, py_) in positions.items():
    run(ieconv, "white.png", "cap.png", "-op",
        f'TextOutByFontName {code} {code} "{text}" "DejaVu Sans" -24 0 0 0 - 0 True')
    ours, peer = ink("cap.png"), pil_ink(px_, py_)
    expect(all(abs(int(a) - int(b)) <= 1 for a, b in zip(ours, peer)), f"caption at {code}: ink {ours}, PIL {peer}")

# Angle 90 turns the caption: its ink box's sides swap.
run(ieconv, "white.png", "flat.png", "-op", f'TextOutByFontName 100 60 "{text}" "DejaVu Sans" -24 0 0 0 - 0 True')
run(ieconv, "white.png", "up.png", "-op", f'TextOutByFontName 100 190 "{text}" "DejaVu Sans" -24 0 0 0 - 90 True')
fx0, fy0, fx1, fy1 = ink("flat.png")
ux0, uy0, ux1, uy1 = ink("up.png")
expect(abs((ux1 - ux0) - (fy1 - fy0)) <= 1 and abs((uy1 - uy0) - (fx1 - fx0)) <= 1,
       f"turned ink {(ux1 - ux0, uy1 - uy0)} against flat {(fx1 - fx0, fy1 - fy0)}")
# Antialiased quality gives grey levels, the other none; an unknown font still draws.
run(ieconv, "white.png", "aa.png", "-op", f'TextOutByFontName 10 10 "{text}" "DejaVu Sans" -24 0 0 0 - 0 True')
run(ieconv, "white.png", "mono.png", "-op", f'TextOutByFontName 10 10 "{text}" "DejaVu Sans" -24 0 0 0 - 0 False')
grey = lambda p: int(((load(p) > 0) & (load(p) < 255)).sum())  # noqa: E731
expect(grey("aa.png") > 50 and grey("mono.png") == 0, "anti-aliasing switch")
run(ieconv, "white.png", "unk.png", "-op", f'TextOutByFontName 10 10 "{text}" "No Such Font 123" -24 0 0 0 - 0 True')
expect(ink("unk.png")[0] >= 9, "an unknown font drew nothing")

if failures:
    sys.exit(1)
print("canvas and transitions: ok")
