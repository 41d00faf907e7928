"""A panorama wider than 32,767 pixels (33,000 x 3) turned by a baked pending matrix
(fxapply --bake) against numpy's rot90: every pixel of every column exactly, with the
placement fxapply prints.

Usage: effects_panorama.py PATH-TO-fxapply
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fx_common import read_bmp, write_bmp  # noqa: E402
from oracle_common import expect, failures  # noqa: E402


def run(*args):
    return subprocess.run([str(a) for a in args], check=True, capture_output=True).stdout.decode().split()


def main():
    fxapply = sys.argv[1]
    rng = np.random.default_rng(11)
    img = rng.integers(0, 256, size=(3, 33000, 4), dtype=np.uint8)
    img[:, :, 3] = rng.integers(1, 256, size=(3, 33000), dtype=np.uint8)
    with tempfile.TemporaryDirectory() as tmp:
        src, out = os.path.join(tmp, "pano.bmp"), os.path.join(tmp, "turned.bmp")
        write_bmp(src, img)
        for deg, k in ((90, 1), (180, 2), (270, 3)):
            place = run(fxapply, "--bake", src, out, "--rotate", deg)
            got, want = read_bmp(out), np.rot90(img, k)
            expect(got.shape == want.shape, f"{deg}: shape {got.shape} vs {want.shape}")
            if got.shape == want.shape:
                bad = np.argwhere(np.any(got != want, axis=2))
                expect(len(bad) == 0, f"{deg}: {len(bad)} pixels differ" + (f", first at {tuple(bad[0])}" if len(bad) else ""))
            expect(place[:2] == [str(want.shape[1]), str(want.shape[0])], f"{deg}: placement {place}")
    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    print("panorama turns: all pixels match")


if __name__ == "__main__":
    main()
