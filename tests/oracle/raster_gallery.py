"""rastertool gallery oracle: /usr/bin/identify must open the sheet as a 640 x 860 BMP, and
PIL reads pixels whose colours the drawing commands fix: the background, an opaque fill, a
translucent fill over it, and the polygon panel, where the even-odd rule leaves the centre
of a star and of two nested rings empty while the non-zero rule fills them.

Usage: raster_gallery.py PATH-TO-rastertool
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

TOOL = sys.argv[1]
BACKGROUND = (0xF4, 0xF1, 0xEA)


def over(colour, alpha, under):
    """A translucent colour over an opaque one."""
    return tuple(u + (c - u) * alpha / 255.0 for c, u in zip(colour, under))


def near(got, want, tol=2):
    return all(abs(int(g) - w) <= tol for g, w in zip(got, want))


def covered(got, colour):
    """A polygon's translucent colour over the background: every channel moved at least
    half-way from the background toward the colour, and not past it (the renderers' alpha
    goes through their gamma table, so the exact level is theirs)."""
    for g, c, u in zip(got, colour, BACKGROUND):
        lo, hi = min(c, u), max(c, u)
        if not lo - 1 <= g <= hi + 1 or abs(g - u) < abs(c - u) / 2:
            return False
    return True


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "gallery.bmp")
        r = subprocess.run([TOOL, "gallery", out], capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            print(f"rastertool gallery: exit {r.returncode} {r.stderr.strip()}")
            return 1
        ident = subprocess.run(["/usr/bin/identify", "-format", "%m %w %h\n", out], capture_output=True, text=True)
        if ident.returncode != 0 or ident.stdout.split() != ["BMP3", "640", "860"] and \
                ident.stdout.split() != ["BMP", "640", "860"]:
            failures.append(f"identify: {ident.returncode} {ident.stdout.strip()} {ident.stderr.strip()}")
        img = np.asarray(Image.open(out).convert("RGB"))
        if img.shape != (860, 640, 3):
            failures.append(f"size {img.shape}")
            print("\n".join(failures))
            return 1

        checks = [
            ("background", (635, 5), BACKGROUND),
            ("opaque fill", (15, 15), (0x30, 0x60, 0xC0)),
            ("translucent fill on the background", (150, 80), over((0xE0, 0x40, 0x20), 0x80, BACKGROUND)),
            ("translucent fill on the opaque one", (80, 50), over((0xE0, 0x40, 0x20), 0x80, (0x30, 0x60, 0xC0))),
        ]
        top, cell = 645, 64
        for k, kind in enumerate(["VPR", "LCD", "LCD2", "VPR2", "VPR2X"]):
            for rule in range(2):
                cx = (2 * k + rule) * cell + cell // 2
                colour = (0x80, 0x30, 0x10) if rule else (0x10, 0x40, 0x90)
                want = colour if rule else None  # None: the background, a hole
                name = f"{kind} {'non-zero' if rule else 'even-odd'}"
                checks.append((f"{name} star centre", (cx, top + 32), want))
                checks.append((f"{name} rings centre", (cx, top + 32 + 70), want))
                checks.append((f"{name} between the rings", (cx + 21, top + 32 + 70), colour))
                checks.append((f"{name} beside the shapes", (cx + 31, top + 32 + 70), None))
        for name, (x, y), want in checks:
            got = tuple(int(v) for v in img[y, x])
            if len(want or ()) == 3 and name.split()[0] in ("VPR", "LCD", "LCD2", "VPR2", "VPR2X"):
                ok = covered(got, want)
            else:
                ok = near(got, want if want is not None else BACKGROUND)
            if not ok:
                failures.append(f"{name} at ({x}, {y}): got {got}, want {want or BACKGROUND}")

        # A sheet of drawings, not a blank or noisy one: many colours, mostly background.
        colours = len(np.unique(img.reshape(-1, 3), axis=0))
        share = np.mean(np.all(img == BACKGROUND, axis=2))
        if colours < 200 or not 0.3 < share < 0.95:
            failures.append(f"{colours} colours, background share {share:.2f}")

    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
