"""The frame node through fxapply against a renderer of the frame's placement rules written
here (96 dpi, 100 %): canvas size, the picture's place, edges repeated with a leading
remainder, extensions, corners, whole-piece runs, the background filled by colour or tile.
Composited with PIL's alpha_composite, every channel lies within 1 (colours where the result
is not clear), except where a half-transparent layer lies over another: there the merge
rounds its alpha product with a shift by 8 rather than a division by 255 and lies within 2.
Composited with that merge formula (written here, as in effects_pixels.py) it is exact.
The sample frame is drawn by tools/gallery/sample_frame.py, packed into a content package
and mounted as shipped content; the recipe names it by its bare name "Sample.ini".

Usage: effects_frame.py PATH-TO-fxapply
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "..", "tools", "gallery", "sample_frame.py")
failures = []


def expect(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def unit(name, value, ref=0.0):
    return {"unit": name, "values": [{"unit": name, "value": value, "ref": ref}]}


# ---- The renderer ------------------------------------------------------------------------------

def merge_formula(dst, src):
    """The merge of src over dst (uint8 RGBA arrays) as the blend operations compute it."""
    d, t = dst.astype(np.int64), src.astype(np.int64)
    d[d[..., 3] == 0] = 0
    sa, da = t[..., 3], d[..., 3]
    ra = np.minimum(255, sa + da - ((sa * da) >> 8))
    wd = ((255 - sa) * da) >> 8
    out = np.zeros_like(d)
    for i in range(3):
        out[..., i] = np.where(ra > 0, (t[..., i] * sa + d[..., i] * wd) // np.maximum(ra, 1), 0)
    out[..., 3] = ra
    # A clear source pixel leaves the destination as it is.
    out[sa == 0] = dst.astype(np.int64)[sa == 0]
    return out.astype(np.uint8)


class Canvas:
    def __init__(self, w, h, merge):
        self.img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
        self.clip = (0, 0, w, h)
        self.merge = merge
        # Where a half-transparent layer was composited over a covered pixel.
        self.mixed = np.zeros((h, w), dtype=bool)

    def _region(self, x, y, w, h):
        l, t = max(x, self.clip[0]), max(y, self.clip[1])
        r, b = min(x + w, self.clip[2]), min(y + h, self.clip[3])
        return (l, t, r, b) if r > l and b > t else None

    def blend(self, piece, x, y, part=None):
        """piece (or its top-left part w x h) composited over the canvas at x, y."""
        if part:
            piece = piece.crop((0, 0) + part)
        reg = self._region(x, y, piece.width, piece.height)
        if not reg:
            return
        l, t, r, b = reg
        src = piece.crop((l - x, t - y, r - x, b - y))
        dst = self.img.crop(reg)
        sa, da = np.asarray(src)[..., 3], np.asarray(dst)[..., 3]
        self.mixed[t:b, l:r] |= (sa > 0) & (sa < 255) & (da > 0)
        if self.merge:
            self.img.paste(Image.fromarray(merge_formula(np.asarray(dst), np.asarray(src)), "RGBA"), (l, t))
        else:
            self.img.paste(Image.alpha_composite(dst, src), (l, t))

    def copy(self, piece, x, y):
        reg = self._region(x, y, piece.width, piece.height)
        if reg:
            l, t, r, b = reg
            self.img.paste(piece.crop((l - x, t - y, r - x, b - y)), (l, t))


def repeat(canvas, strip, piece, vertical):
    l, t, r, b = strip
    if piece is None or r <= l or b <= t:
        return
    if not vertical:
        while r - l >= piece.width:
            canvas.blend(piece, l, t)
            l += piece.width
        if r > l:
            canvas.blend(piece, l, t, (r - l, b - t))
    else:
        while b - t >= piece.height:
            canvas.blend(piece, l, t)
            t += piece.height
        if b > t:
            canvas.blend(piece, l, t, (r - l, b - t))


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def render(photo, P, merge, dist=0, complete=False, fill=False, usebg=False, color=(0, 0, 0, 0), off=0):
    W = lambda k: P[k].width if k in P else 0  # noqa: E731
    H = lambda k: P[k].height if k in P else 0  # noqa: E731
    if dist < 0:
        dist = max(dist, -tdiv(H("t") + H("b"), 2), -tdiv(W("l") + W("r"), 2))
    width = W("l") + W("r") + 2 * dist + photo.width
    height = H("t") + H("b") + 2 * dist + photo.height
    ox = oy = dist
    if complete:
        run = width - (W("lt") + W("llt") + W("rrt") + W("rt"))
        if W("t") > 0 and run % W("t"):
            new = (tdiv(run, W("t")) + 1) * W("t")
            ox += tdiv(new - run, 2)
            run = new
        width = run + W("lt") + W("llt") + W("rrt") + W("rt")
        run = height - (H("lt") + H("ltt") + H("lbb") + H("lb"))
        if H("l") > 0 and run % H("l"):
            new = (tdiv(run, H("l")) + 1) * H("l")
            oy += tdiv(new - run, 2)
            run = new
        height = run + H("lt") + H("ltt") + H("lbb") + H("lb")
    c = Canvas(width, height, merge)
    blended_photo = False
    if fill:
        l, t, r, b = W("l") + off, H("t") + off, width - W("r") - off, height - H("b") - off
        if usebg and "content" in P:
            c.clip = (max(l, 0), max(t, 0), min(r, width), min(b, height))
            y = t
            while y < b:
                x = l
                while x < r:
                    c.copy(P["content"], x, y)
                    x += P["content"].width
                y += P["content"].height
            c.clip = (0, 0, width, height)
            blended_photo = True
        elif not usebg:
            c.img.paste(Image.new("RGBA", (max(r - l, 0), max(b - t, 0)), color), (l, t)) if r > l and b > t else None
    if blended_photo:
        c.blend(photo, W("l") + ox, H("t") + oy)
    else:
        c.copy(photo, W("l") + ox, H("t") + oy)
    repeat(c, (W("lt") + W("llt"), 0, width - W("rt") - W("rrt"), H("t")), P.get("t"), False)
    repeat(c, (0, H("lt") + H("ltt"), W("l"), height - H("lb") - H("lbb")), P.get("l"), True)
    repeat(c, (width - W("r"), H("rt") + H("rtt"), width, height - H("rb") - H("rbb")), P.get("r"), True)
    repeat(c, (W("lb") + W("llb"), height - H("b"), width - W("rb") - W("rrb"), height), P.get("b"), False)
    once = [("llt", W("lt"), 0), ("rrt", width - W("rt") - W("rrt"), 0), ("ltt", 0, H("lt")),
            ("lbb", 0, height - H("lb") - H("lbb")), ("rtt", width - W("rtt"), H("rt")),
            ("rbb", width - W("rbb"), height - H("rb") - H("rbb")), ("llb", W("lb"), height - H("llb")),
            ("rrb", width - W("rb") - W("rrb"), height - H("rrb")),
            ("lt", 0, 0), ("rt", width - W("rt"), 0), ("lb", 0, height - H("lb")),
            ("rb", width - W("rb"), height - H("rb"))]
    for key, x, y in once:
        if key in P:
            c.blend(P[key], x, y)
    return np.asarray(c.img), c.mixed


# ---- Running fxapply ---------------------------------------------------------------------------

def apply(fxapply, packages, tmp, name, node, photo):
    recipe = os.path.join(tmp, name + ".json")
    with open(recipe, "w") as f:
        json.dump({"items": [node, {"id": "filesink", "targetformat": "png"}]}, f)
    out = os.path.join(tmp, name)
    os.makedirs(out, exist_ok=True)
    r = subprocess.run([fxapply, "-p", packages, recipe, photo, out], capture_output=True)
    if r.returncode != 0:
        return None, r.stderr.decode()
    written = r.stdout.decode().split()
    return np.asarray(Image.open(written[0]).convert("RGBA")), ""


def compare(got, want, mixed, what, mixed_limit):
    if got is None or got.shape != want.shape:
        expect(False, f"{what}: size {None if got is None else got.shape} instead of {want.shape}")
        return
    g, w = got.astype(int), want.astype(int)
    alpha = np.abs(g[..., 3] - w[..., 3]).max()
    visible = (w[..., 3] > 0) & (g[..., 3] > 0)
    off = np.abs(g[..., :3] - w[..., :3]).max(axis=2)
    plain = off[visible & ~mixed].max() if (visible & ~mixed).any() else 0
    blended = off[visible & mixed].max() if (visible & mixed).any() else 0
    expect(alpha <= 1 and plain <= 1 and blended <= mixed_limit,
           f"{what}: alpha off by {alpha}, colour off by {plain} (over layers: {blended})")


def main():
    fxapply = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        packages = os.path.join(tmp, "Packages")
        pieces_dir = os.path.join(tmp, "pieces")
        os.makedirs(packages)
        subprocess.run([sys.executable, SAMPLE, os.path.join(packages, "sample.dnpkg"), pieces_dir], check=True)
        P = {os.path.splitext(n)[0]: Image.open(os.path.join(pieces_dir, "Sample", n)).convert("RGBA")
             for n in os.listdir(os.path.join(pieces_dir, "Sample"))}

        rng = np.random.default_rng(5)
        opaque = rng.integers(0, 256, size=(61, 97, 4), dtype=np.uint8)
        opaque[..., 3] = 255
        alpha = rng.integers(0, 256, size=(53, 88, 4), dtype=np.uint8)
        alpha[..., 3] = np.where(rng.random((53, 88)) < 0.2, 0, rng.integers(96, 256, size=(53, 88)))
        alpha[alpha[..., 3] == 0, :3] = 0
        photos = {}
        for name, arr in (("opaque", opaque), ("alpha", alpha)):
            photos[name] = os.path.join(tmp, name + ".png")
            Image.fromarray(arr, "RGBA").save(photos[name])

        base = {"id": "frame", "dpi": 96, "filename": "Sample.ini", "scaling": unit("pct", 100)}
        cases = [
            ("plain", "opaque", {"paintcompletepieces": False}, {}),
            ("distance 7", "opaque", {"paintcompletepieces": False, "distance": unit("px", 7, 96)}, {"dist": 7}),
            ("overlap", "opaque", {"paintcompletepieces": False, "distance": unit("px", -40, 96)}, {"dist": -40}),
            ("whole pieces", "opaque", {"distance": unit("px", 3, 96)}, {"dist": 3, "complete": True}),
            ("tile behind a picture with alpha", "alpha",
             {"fillbackground": True, "usebackgroundimage": True, "bgoffset": unit("px", 4, 96),
              "distance": unit("px", 9, 96)},
             {"dist": 9, "complete": True, "fill": True, "usebg": True, "off": 4}),
            ("fill colour, picture unblended", "alpha",
             {"paintcompletepieces": False, "fillbackground": True, "fillcolor": 0xFF3366CC,
              "bgoffset": unit("px", -2, 96), "distance": unit("px", 6, 96)},
             {"dist": 6, "fill": True, "color": (0x33, 0x66, 0xCC, 0xFF), "off": -2}),
        ]
        for what, photo, keys, args in cases:
            got, err = apply(fxapply, packages, tmp, what.replace(" ", "_").replace(",", ""), dict(base, **keys),
                             photos[photo])
            if err:
                expect(False, f"{what}: fxapply failed: {err.strip()}")
                continue
            src = Image.open(photos[photo]).convert("RGBA")
            want, mixed = render(src, P, False, **args)
            compare(got, want, mixed, what + " against alpha_composite", 2)
            want, mixed = render(src, P, True, **args)
            compare(got, want, mixed, what + " against the merge formula", 0)

        # A bare node (no "scaling") takes pieces of one pixel: the canvas grows by one on
        # each side that has a piece.
        got, err = apply(fxapply, packages, tmp, "bare", {"id": "frame", "dpi": 96, "filename": "Sample.ini"},
                         photos["opaque"])
        expect(got is not None and got.shape[:2] == (63, 99), f"bare node: {None if got is None else got.shape} {err}")
        # A frame nobody ships is no frame to draw: the run fails, naming it, and writes
        # nothing (the photo unchanged would pass for a framed one).
        got, err = apply(fxapply, packages, tmp, "missing", dict(base, filename="Nowhere.ini"), photos["opaque"])
        expect(got is None and '"Nowhere.ini"' in err and os.listdir(os.path.join(tmp, "missing")) == [],
               f"a missing frame fails by name: {err!r}")
    if failures:
        print(f"{len(failures)} failures")
        sys.exit(1)
    print("ok")


main()
