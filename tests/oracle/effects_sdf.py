"""Chamfer distance fields and their shaders against numpy, and against scipy's exact
Euclidean distance transform on two-level shapes; the contour and glow nodes' geometry.

The numpy chamfer repeats the two passes in float32 cell by cell, so the fields must match
bit for bit; the shaders are rebuilt from their formulas (opaque band colours, so that the
merge reduces to the blend formula) and must match exactly.

Usage: effects_sdf.py PATH-TO-sdftool
"""
import os
import subprocess
import sys

import numpy as np
from scipy import ndimage

sys.path.insert(0, os.path.dirname(__file__))
from fx_common import read_bmp, write_bmp  # noqa: E402
from oracle_common import scratch_folder  # noqa: E402

tool = sys.argv[1]
tmp = scratch_folder("sdf-")
failures = []
F32 = np.float32
M = np.finfo(np.float32).max
DIAG = F32(1.4142135)


def expect(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(*args, check=True):
    r = subprocess.run([str(a) for a in args], capture_output=True)
    if check and r.returncode != 0:
        raise SystemExit("sdftool failed: %s %s" % (args, r.stderr.decode()))
    return r


# ---- The chamfer in numpy --------------------------------------------------------------------

def chamfer(alpha, kind):
    h, w = alpha.shape
    a = alpha.astype(np.int32)
    f = np.full((h + 2, w + 2), M, dtype=F32)
    inner = np.empty((h, w), dtype=F32)
    frac_in = (a / F32(255)).astype(F32)
    frac_out = ((255 - a) / F32(255)).astype(F32)
    if kind == "inside":
        inner[:] = np.where(a == 255, M, np.where(a == 0, F32(0), frac_in))
    elif kind == "outside":
        inner[:] = np.where(a == 0, M, np.where(a == 255, F32(0), frac_out))
    else:
        pad = np.pad(a, 1, mode="edge")
        edge = ((pad[1:-1, :-2] != a) | (pad[1:-1, 2:] != a) | (pad[:-2, 1:-1] != a) | (pad[2:, 1:-1] != a))
        inner[:] = np.where(a == 0, M, np.where(a < 255, frac_out, np.where(edge, F32(0), M)))
    f[1:-1, 1:-1] = inner
    with np.errstate(over="ignore"):
        for y in range(1, h + 1):
            for x in range(1, w + 1):
                f[y, x] = min(f[y, x], F32(f[y - 1, x - 1] + DIAG), F32(f[y - 1, x] + F32(1)),
                              F32(f[y - 1, x + 1] + DIAG), F32(f[y, x - 1] + F32(1)))
        for y in range(h, 0, -1):
            for x in range(w, 0, -1):
                f[y, x] = min(f[y, x], F32(f[y, x + 1] + F32(1)), F32(f[y + 1, x - 1] + DIAG),
                              F32(f[y + 1, x] + F32(1)), F32(f[y + 1, x + 1] + DIAG))
    body = f[1:-1, 1:-1]
    body[a == 0] = -body[a == 0]
    return f


def field_of(rgba, kind):
    path = os.path.join(tmp, "in.bmp")
    write_bmp(path, rgba)
    out = os.path.join(tmp, "field.f32")
    w, h, p = map(int, run(tool, "field", kind, path, out).stdout.split())
    expect(p == 1, "padding 1")
    return np.fromfile(out, dtype=F32).reshape(h + 2 * p, w + 2 * p)


rng = np.random.default_rng(7)


def shapes():
    """Two-level and soft-edged test shapes, (H, W, 4) RGBA."""
    out = {}
    blob = np.zeros((40, 52), bool)
    yy, xx = np.mgrid[:40, :52]
    blob |= (yy - 18) ** 2 + (xx - 20) ** 2 < 150
    blob |= (abs(yy - 26) < 5) & (abs(xx - 36) < 12)
    blob[5:9, 40:48] = True
    out["blob"] = blob.astype(np.uint8) * 255
    noise = (rng.random((30, 33)) < 0.55).astype(np.uint8) * 255
    out["noise"] = noise
    soft = np.clip(ndimage.gaussian_filter(blob.astype(float) * 255, 1.5), 0, 255).astype(np.uint8)
    out["soft"] = soft
    sym = np.zeros((21, 17), np.uint8)
    sym[4:17, 3:14] = 255
    sym[8:13, 6:11] = 0
    out["symmetric"] = sym
    out["opaque"] = np.full((9, 12), 255, np.uint8)
    out["empty"] = np.zeros((7, 6), np.uint8)
    rgba = {}
    for name, a in out.items():
        px = rng.integers(0, 256, a.shape + (4,), dtype=np.uint8)
        px[..., 3] = a
        rgba[name] = px
    return rgba


SHAPES = shapes()

# ---- Fields: exact against the numpy chamfer --------------------------------------------------

for name, px in SHAPES.items():
    for kind in ("inside", "outside", "both"):
        ours = field_of(px, kind)
        ref = chamfer(px[..., 3], kind)
        expect(ours.shape == ref.shape and np.array_equal(ours.view(np.uint32), ref.view(np.uint32)),
               "field %s/%s equals the numpy chamfer" % (name, kind))

sym = field_of(SHAPES["symmetric"], "both")
# Sums taken in another order may differ in the last bit, nothing more.
expect(np.allclose(sym[1:-1, 1:-1], sym[1:-1, 1:-1][::-1], rtol=0, atol=1e-5),
       "a shape symmetric top to bottom has a symmetric field")

# ---- Two-level shapes: within 0.999999 .. 1.083 of the exact distance ---------------------------

for name in ("blob", "noise", "symmetric"):
    a = SHAPES[name][..., 3]
    inside = field_of(SHAPES[name], "inside")[1:-1, 1:-1]
    exact_in = ndimage.distance_transform_edt(a == 255)
    m = a == 255
    ratio = inside[m] / exact_in[m]
    expect(ratio.min() >= 0.999999 and ratio.max() <= 1.083,
           "inside %s within bounds of the exact distance: %g..%g" % (name, ratio.min(), ratio.max()))
    outside = field_of(SHAPES[name], "outside")[1:-1, 1:-1]
    exact_out = ndimage.distance_transform_edt(a == 0)
    m = a == 0
    ratio = -outside[m] / exact_out[m]
    expect(ratio.min() >= 0.999999 and ratio.max() <= 1.083,
           "outside %s within bounds of the exact distance: %g..%g" % (name, ratio.min(), ratio.max()))

# ---- Shaders: exact against their formulas ---------------------------------------------------------


def rint255(v):
    v = np.asarray(v, dtype=F32)
    with np.errstate(invalid="ignore", over="ignore"):
        return np.where(v > 0, np.where(v >= 255, 255, np.rint(np.minimum(v, F32(255)))), 0).astype(np.uint32)


def ramp_in(W, s):
    with np.errstate(over="ignore"):
        return rint255((F32(W) + F32(1) - s) * F32(255))


def ramp_out(W, s):
    with np.errstate(over="ignore"):
        return rint255((F32(W) + F32(1) + s) * F32(255))


def smooth(W, t):
    W = F32(W)
    q = np.clip((t / W).astype(F32), F32(0), F32(1))
    return rint255(F32(255) * q * q * (F32(3) - F32(2) * q))


def K(C, x):
    out = np.empty(x.shape + (4,), np.uint32)
    out[..., :3] = C[:3]
    out[..., 3] = (x.astype(np.uint64) * C[3] * 65794 >> 24).astype(np.uint32)
    return out


def blend_opaque(F, B):
    """The merge of F over an opaque B: the blend formula with an opaque result."""
    fa = F[..., 3:4].astype(np.int64)
    r = np.empty_like(F)
    r[..., :3] = (((F[..., :3].astype(np.int64) - B[..., :3]) * fa + 256 * B[..., :3].astype(np.int64) + 128) >> 8)
    r[..., 3] = 255
    return r


def pmerge(F, B):
    F = F.astype(np.uint64)
    B = B.astype(np.uint64)
    fa, ba = F[..., 3], B[..., 3]
    k = (255 - fa) * 65794
    A = fa + ((ba * k) >> 24)
    out = np.zeros(F.shape, np.uint64)
    nz = A > 0
    for i in range(3):
        fc = (F[..., i] * fa * 65794) >> 24
        bc = (B[..., i] * ba * 65794) >> 24
        c = fc + ((bc * k) >> 24)
        out[..., i][nz] = (c[nz] * 255) // A[nz]
    out[..., 3] = A
    out[~nz] = 0
    return out.astype(np.uint32)


def shade_ref(shader, px, f, C, W, O):
    s = f[1:-1, 1:-1]
    p = px.astype(np.uint32).copy()
    a = p[..., 3]
    full, none = a == 255, a == 0
    C = np.array(C, np.uint32)
    Cimg = np.broadcast_to(C, p.shape).copy()
    if shader in ("innercontour", "innerglow"):
        x = ramp_in(W, s) if shader == "innercontour" else 255 - smooth(W, s)
        k = K(C, x)
        if O == 255:
            p[full] = blend_opaque(k, p)[full]
        else:
            raise AssertionError("inner shaders are checked with an opaque shape only")
    elif shader in ("outercontour", "outerglow"):
        x = ramp_out(W, s) if shader == "outercontour" else 255 - smooth(W, -s)
        p[none] = K(C, x)[none]
        if O < 255:
            p[full, 3] = O
    else:
        x = ramp_out(W, s) if shader == "middlecontour" else 255 - smooth(W, -s)
        kout = K(C, x)
        if shader == "middlecontour":
            g = ramp_in(W, s)
            if O == 255:
                fg = p.copy()
                fg[..., 3] = 255 - g
                res = blend_opaque(fg, Cimg)
            else:
                fg = Cimg.copy()
                fg[..., 3] = g
                bg = p.copy()
                bg[..., 3] = O
                res = pmerge(fg, bg)
        else:
            g = smooth(W, s)
            if O == 255:
                fg = p.copy()
                fg[..., 3] = g
                res = blend_opaque(fg, Cimg)
            else:
                fg = Cimg.copy()
                fg[..., 3] = 255 - g
                bg = p.copy()
                bg[..., 3] = O
                res = pmerge(fg, bg)
        p[full] = res[full]
        p[none] = kout[none]
    return p.astype(np.uint8)


CHAMFERS = {}
KIND = {"inner": "inside", "middle": "both", "outer": "outside"}
for name in ("blob", "noise", "symmetric"):
    px = SHAPES[name]
    for shader in ("innercontour", "innerglow", "middlecontour", "middleglow", "outercontour", "outerglow"):
        for C, W, O in (((200, 30, 90, 255), 3.0, 255), ((10, 220, 40, 255), 2.5, 128), ((0, 0, 255, 160), 4.0, 255)):
            if shader.startswith("inner") and O < 255:
                continue
            if shader.startswith("middle") and C[3] < 255:
                continue
            # Colours are given as RGBA here and as hex AARRGGBB to the tool.
            hexc = "%02X%02X%02X%02X" % (C[3], C[0], C[1], C[2])
            src = os.path.join(tmp, "s.bmp")
            dst = os.path.join(tmp, "d.bmp")
            write_bmp(src, px)
            run(tool, "shade", shader, src, dst, hexc, W, O)
            ours = read_bmp(dst)
            kind = KIND[[k for k in KIND if shader.startswith(k)][0]]
            if (name, kind) not in CHAMFERS:
                CHAMFERS[(name, kind)] = chamfer(px[..., 3], kind)
            ref = shade_ref(shader, px, CHAMFERS[(name, kind)], C, W, O)
            same = np.array_equal(ours, ref)
            if not same:
                d = np.argwhere(np.any(ours != ref, axis=-1))[:3]
                print(shader, name, C, W, O, [(tuple(i), ours[tuple(i)], ref[tuple(i)]) for i in d])
            expect(same, "shader %s on %s, colour %s, AA %g, opacity %d" % (shader, name, C, W, O))

# ---- The nodes -------------------------------------------------------------------------------------


def node(kind, which, width, unit, px, *extra):
    src = os.path.join(tmp, "n.bmp")
    dst = os.path.join(tmp, "m.bmp")
    write_bmp(src, px)
    r = run(tool, kind, which, width, unit, src, dst, *extra, check=False)
    if r.returncode != 0:
        return None, r.returncode, r.stderr.decode()
    w, h, x, y = r.stdout.split()
    return read_bmp(dst), (int(w), int(h), float(x), float(y)), ""


rect = np.zeros((6, 8, 4), np.uint8)
rect[..., :3] = (40, 50, 60)
rect[..., 3] = 255
out, place, _ = node("contour", "outer", 3, "px", rect)
expect(place == (14, 12, -3.0, -3.0), "outer contour of 3 px grows the canvas by 3 and moves the matrix: %s" % (place,))
ring = np.ones((12, 14), bool)
ring[3:9, 3:11] = False
ys, xs = np.mgrid[:12, :14]
# The three rings nearest the rectangle (chamfer distance up to 3 + 1) are at full strength.
near = (np.maximum(np.maximum(3 - ys, ys - 8), 0) <= 3) & (np.maximum(np.maximum(3 - xs, xs - 10), 0) <= 3)
band = ring & ((np.abs(np.clip(ys, 3, 8) - ys) + np.abs(np.clip(xs, 3, 10) - xs)) <= 3) & \
    ((np.clip(ys, 3, 8) == ys) | (np.clip(xs, 3, 10) == xs))
expect(np.all(out[band] == (255, 0, 0, 255)), "the three surrounding rings take the default red at full strength")
expect(np.array_equal(out[3:9, 3:11], rect), "the shape keeps its pixels")

out, place, _ = node("contour", "inner", 2, "px", rect)
expect(place == (10, 8, -1.0, -1.0), "inner contour grows the canvas by exactly 1: %s" % (place,))
body = out[1:-1, 1:-1]
expect(np.all(body[:2, :, 3] == 255) and np.all(body[2:4, 2:6, :3] == (40, 50, 60)),
       "inner contour colours the outer band and keeps the middle")

# 4 mm at 25.4 DPI is 4 pixels: 2 inside and 2 outside.
big = np.zeros((12, 12, 4), np.uint8)
big[...] = (0, 0, 0, 255)
out, place, _ = node("contour", "both", 4, "mm", big, 25.4)
expect(place == (16, 16, -2.0, -2.0), "a band across the outline of 4 mm at 25.4 DPI grows by 2: %s" % (place,))
expect(np.all(out[2:14, 2, :] == (255, 0, 0, 255)) and np.array_equal(out, out[::-1]) and np.array_equal(out, out[:, ::-1]),
       "the same band along all four sides")

empty = np.zeros((5, 7, 4), np.uint8)
for kind in ("contour", "glow"):
    for which in ("inner", "outer", "both"):
        out, place, _ = node(kind, which, 2, "px", empty)
        expect(out is not None and np.all(out[..., 3] == 0) and place[0] > 7,
               "%s %s leaves a transparent picture transparent on a larger canvas" % (kind, which))

out, place, _ = node("contour", "outer", 2, "px", rect, 72, 0.5)
expect(np.all(out[2:8, 2:10, 3] == 128), "shape opacity 0.5 makes the opaque shape half transparent")

line = np.zeros((3, 30, 4), np.uint8)
line[..., 3] = 255
out, place, _ = node("glow", "outer", 8, "px", line)
row = out[1 + 8, 38:46, 3].astype(int)  # beyond the right end, moving away
W = 8.0
t = np.arange(0, 8, dtype=np.float32) + 1
expect(np.array_equal(row, (255 - smooth(W, t.astype(F32))).astype(int)),
       "a glow fades by smoothstep to nothing at its width: %s" % row)

out, place, _ = node("glow", "outer", 0, "percent", rect)
expect(place == (8, 6, 0.0, 0.0) and np.array_equal(out, rect), "a glow of width 0 adds nothing beyond the shape")
out, place, _ = node("glow", "both", 0, "percent", SHAPES["symmetric"])
expect(out is not None, "a glow of width 0 across the outline succeeds")

# A width past any picture is the node's refusal (a failure); one that is no number of 0 or
# more is wrong usage, said in one line, and nothing is written.
for bad, code_wanted in (("1e9", 1), ("nan", 2), ("inf", 2), ("-5", 2), ("abc", 2), ("5x", 2), ("0x10", 2)):
    dst = os.path.join(tmp, "m.bmp")
    if os.path.exists(dst):
        os.remove(dst)
    out, code, err = node("contour", "outer", bad, "px", rect)
    expect(out is None and code == code_wanted and len(err.splitlines()) == 1 and not os.path.exists(dst),
           "a width of %s is refused clearly: %r %r" % (bad, code, err))
    if code_wanted == 2:
        expect(("WIDTH " + bad) in err, "the refusal names the width %s: %r" % (bad, err))
for extra in (("72abc",), ("0",), ("72", "1.5"), ("72", "half")):
    out, code, err = node("contour", "outer", 2, "px", rect, *extra)
    expect(out is None and code == 2 and len(err.splitlines()) == 1, "DPI/OPACITY %s refused: %r %r" % (extra, code, err))

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("distance fields, shaders and nodes: all match")
