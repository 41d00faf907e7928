"""Bilevel G4 TIFFs of one picture stored for each orientation, made by tiffcp and tiffset.

Usage: fax_orientations.py DIR. The picture is 590 x 88: a frame, a block in the top-left
corner, bars at five heights. For each orientation O from 1 to 8 it writes DIR/sO.tif (the
picture turned as a file of orientation O stores it, by PIL) and DIR/oO.tif (that file
compressed as G4 by tiffcp, its orientation tag set by tiffset), then checks that PIL's
libtiff load shows DIR/oO.tif upright: the same pixels as the picture.
"""
import subprocess
import sys

import numpy as np
from PIL import Image, ImageDraw

d = sys.argv[1]
up = Image.new('1', (590, 88), 1)
g = ImageDraw.Draw(up)
g.rectangle([0, 0, 589, 87], outline=0)
g.rectangle([5, 5, 60, 30], fill=0)
for i in range(20):
    g.rectangle([80 + i * 24, 10 + i % 5 * 12, 90 + i * 24, 20 + i % 5 * 12], fill=0)
T = Image.Transpose
stored = {2: T.FLIP_LEFT_RIGHT, 3: T.ROTATE_180, 4: T.FLIP_TOP_BOTTOM, 5: T.TRANSPOSE, 6: T.ROTATE_90,
          7: T.TRANSVERSE, 8: T.ROTATE_270}
for o in range(1, 9):
    s, f = '%s/s%d.tif' % (d, o), '%s/o%d.tif' % (d, o)
    (up if o == 1 else up.transpose(stored[o])).save(s)
    subprocess.check_call(['/usr/bin/tiffcp', '-c', 'g4', s, f])
    subprocess.check_call(['/usr/bin/tiffset', '-s', '274', str(o), f])
    im = Image.open(f)
    im.load()
    assert im.size == up.size and (np.asarray(im) == np.asarray(up)).all(), o
