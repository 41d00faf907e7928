#!/usr/bin/python3
"""Our reductions of a smooth photo against ImageMagick (convert -filter F -resize WxH!),
vips resize and python3-pil resize with the closest filter of each, as PSNR; and the area
resamplers' half size against PIL's reduce(2).

usage: resample_oracle.py DIR   (DIR/photo.ppm; DIR/cases.txt lines "name filter factor":
DIR/name.ppm is ours). Prints one line per comparison below 40 dB (or half-size pixel more
than 1 off), then "MIN <dB>"."""
import math
import os
import subprocess
import sys

import numpy as np
from PIL import Image

# Our filter number -> (ImageMagick filter, vips kernel, PIL filter).
CLOSEST = {
    1: ('Triangle', 'linear', Image.BILINEAR),   # rfTriangle
    2: ('Hermite', 'linear', Image.BILINEAR),    # rfHermite
    3: ('Quadratic', 'cubic', Image.BICUBIC),    # rfBell
    4: ('Spline', 'cubic', Image.BICUBIC),       # rfBSpline
    5: ('Lanczos', 'lanczos3', Image.LANCZOS),   # rfLanczos3
    6: ('Mitchell', 'mitchell', Image.BICUBIC),  # rfMitchell
    7: ('Box', 'linear', Image.BOX),             # rfNearest (box kernel)
    8: ('Triangle', 'linear', Image.BILINEAR),   # rfLinear
    9: ('Box', 'linear', Image.BOX),             # rfFastLinear
    10: ('Box', 'linear', Image.BOX),            # rfBilinear (area average when reducing)
    11: ('Box', 'cubic', Image.BOX),             # rfBicubic
}


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)


def main():
    d = sys.argv[1]
    src = os.path.join(d, 'photo.ppm')
    photo = Image.open(src).convert('RGB')
    W, H = photo.size
    low = []
    worst = 99.0
    for line in open(os.path.join(d, 'cases.txt')):
        if not line.strip():
            continue
        name, filt, factor = line.split()
        filt, factor = int(filt), int(factor)
        w, h = W // factor, H // factor
        ours = np.asarray(Image.open(os.path.join(d, name + '.ppm')).convert('RGB'))
        im_f, vips_k, pil_f = CLOSEST[filt]
        refs = {}
        out = os.path.join(d, name + '.im.ppm')
        subprocess.check_call(['/usr/bin/convert', src, '-filter', im_f, '-resize', '%dx%d!' % (w, h), out])
        refs['convert -filter ' + im_f] = np.asarray(Image.open(out).convert('RGB'))
        out = os.path.join(d, name + '.vips.ppm')
        subprocess.check_call(['/usr/bin/vips', 'resize', src, out, str(1.0 / factor), '--kernel', vips_k],
                              stderr=subprocess.DEVNULL)
        v = Image.open(out).convert('RGB')
        if v.size == (w, h):
            refs['vips resize ' + vips_k] = np.asarray(v)
        refs['PIL resize'] = np.asarray(photo.resize((w, h), pil_f))
        for tool, ref in refs.items():
            p = psnr(ours, ref)
            worst = min(worst, p)
            if p < 40:
                low.append('%s (filter %d, 1/%d) vs %s: %.1f dB' % (name, filt, factor, tool, p))
        if factor == 2 and filt in (10, 11):
            red = np.asarray(photo.reduce(2)).astype(int)
            diff = int(np.max(np.abs(ours.astype(int) - red)))
            if diff > 1:
                low.append('%s (filter %d) half size differs from reduce(2) by %d' % (name, filt, diff))
    for l in low:
        print(l)
    print('MIN %.1f' % worst)


main()
