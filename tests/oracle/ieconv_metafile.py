#!/usr/bin/python3
"""ieconv's metafile road against the model of tests/imaging/metafile_oracle.py."""
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'imaging'))
import metafile_oracle as mo  # noqa: E402


def run(ieconv, *args):
    r = subprocess.run([ieconv, *args], capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit('ieconv %s failed: %s' % (' '.join(args), r.stderr))
    return r.stdout


def main():
    ieconv = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as d:
        mo.write(d)
        for name in ('shapes', 'star_wind'):
            img, care = mo.model(mo.picture(name))
            for ext in ('wmf', 'emf'):
                out = os.path.join(d, '%s_%s.png' % (name, ext))
                run(ieconv, os.path.join(d, name + '.' + ext), out)
                got = np.asarray(Image.open(out).convert('RGB'))
                if got.shape != img.shape:
                    failures.append('%s.%s: size %s' % (name, ext, got.shape))
                    continue
                bad = ((got != img).any(axis=2) & (care == 1)).sum()
                if bad:
                    failures.append('%s.%s: %d pixels differ' % (name, ext, bad))
                # Twice the size: every model pixel becomes a 2 x 2 block; the blocks of
                # pixels away from every edge keep their colour.
                out2 = os.path.join(d, '%s_%s_2.png' % (name, ext))
                run(ieconv, '-size', '240x-1', os.path.join(d, name + '.' + ext), out2)
                got2 = np.asarray(Image.open(out2).convert('RGB'))
                if got2.shape != (img.shape[0] * 2, img.shape[1] * 2, 3):
                    failures.append('%s.%s x2: size %s' % (name, ext, got2.shape))
                    continue
                inner = care.copy()
                for dy in (-1, 0, 1):
                    for dx in (-1, 0, 1):
                        inner &= np.roll(np.roll(care, dy, 0), dx, 1)
                # Pixels beside a colour change may move by half a model pixel.
                same = np.ones_like(care, bool)
                for dy in (-1, 0, 1):
                    for dx in (-1, 0, 1):
                        same &= (np.roll(np.roll(img, dy, 0), dx, 1) == img).all(axis=2)
                keep = (inner == 1) & same
                # Hatches and one-pixel lines keep their pixel sizes at any scale.
                for step in mo.picture(name):
                    if step[0] == 'hatch':
                        keep[step[2]:step[4], step[1]:step[3]] = False
                    elif step[0] == 'hline':
                        keep[step[3], :] = False
                small = got2[0::2, 0::2]
                bad = ((small != img).any(axis=2) & keep).sum()
                if bad:
                    failures.append('%s.%s x2: %d pixels differ' % (name, ext, bad))
        # A 20 x 20 red picture merged at (5, 5) over the first result: red on [5, 24).
        base = os.path.join(d, 'shapes_wmf.png')
        merged = os.path.join(d, 'merged.png')
        run(ieconv, '-merge', os.path.join(d, 'full20.wmf'), base, merged, '5', '5')
        before = np.asarray(Image.open(base).convert('RGB')).copy()
        after = np.asarray(Image.open(merged).convert('RGB'))
        expect = before.copy()
        expect[5:24, 5:24] = (255, 0, 0)
        bad = (after != expect).any(axis=2).sum()
        if bad:
            failures.append('merge: %d pixels differ' % bad)
    if failures:
        print('\n'.join(failures))
        return 1
    print('ALL OK')
    return 0


if __name__ == '__main__':
    sys.exit(main())
