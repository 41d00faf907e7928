"""What the image library's processing oracles share: a work folder with `ieconv -op`
runs read back as RGB, the pixel comparison, the HSL model (the library's doubles,
halves to even) and the integer HSV model (hue 0-359, saturation and value 0-99)."""
import os

import numpy as np
from PIL import Image

from oracle_common import expect, expect_refused, ieconv_ops, scratch_folder


class Ops:
    """ieconv -op runs in a folder of their own."""

    def __init__(self, ieconv, prefix):
        self.ieconv = ieconv
        self.tmp = scratch_folder(prefix)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def refused(self, src, op_text, out="o.png"):
        """The operation is refused: a non-zero exit, one line on stderr, no picture."""
        expect_refused(self.ieconv, op_text, src, self.path(out))

    def run(self, src, *op_texts, out="o.png"):
        """The picture after the operations, as int64 RGB, and what ieconv printed."""
        text = ieconv_ops(self.ieconv, src, self.path(out), *op_texts).stdout.decode()
        return np.asarray(Image.open(self.path(out)).convert("RGB")).astype(np.int64), text


def same(got, want, what):
    bad = np.argwhere(np.any(got != want, axis=-1)) if got.ndim == 3 else np.argwhere(got != want)
    expect(got.shape == want.shape and len(bad) == 0,
           f"{what}: {len(bad)} pixels differ" + (f", first {tuple(bad[0])} got {got[tuple(bad[0])]} "
                                                  f"want {want[tuple(bad[0])]}" if len(bad) else ""))


def rgb_to_hsl(r, g, b):
    r, g, b = r / 255.0, g / 255.0, b / 255.0
    mx, mn = max(r, g, b), min(r, g, b)
    L = (mx + mn) / 2
    if mx == mn:
        return 0.0, 0.0, L
    d = mx - mn
    S = d / (2 - mx - mn) if L >= 0.5 else d / (mx + mn)
    if mx == r:
        H = (g - b) / d
    elif mx == g:
        H = (b - r) / d + 2
    else:
        H = (r - g) / d + 4
    H /= 6
    if H < 0:
        H += 1
    return H, S, L


def wrap(h):
    return h + 1 if h < 0 else h - 1 if h > 1 else h


def hue_ch(h, m2, m1):
    h = wrap(h)
    if 6 * h < 1:
        return m1 + (m2 - m1) * 6 * h
    if 2 * h < 1:
        return m2
    if 3 * h < 2:
        return m1 + (m2 - m1) * (2.0 / 3 - h) * 6
    return m1


def chb(v):
    return int(min(max(round(v * 255), 0), 255))


def hsl_to_rgb(H, S, L):
    H = wrap(H)
    S = min(max(S, 0), 1)
    L = min(max(L, 0), 1)
    if S == 0:
        return chb(L), chb(L), chb(L)
    m2 = L + S - L * S if L > 0.5 else L * (1 + S)
    m1 = 2 * L - m2
    return chb(hue_ch(H + 1.0 / 3, m2, m1)), chb(hue_ch(H, m2, m1)), chb(hue_ch(H - 1.0 / 3, m2, m1))


def tdiv(p, q):
    """Integer division truncating toward zero, as C++ divides."""
    return int(p / q) if abs(p) < 2 ** 52 else (abs(p) // abs(q)) * (1 if (p >= 0) == (q >= 0) else -1)


def hsv_of_channels(r, g, b, top):
    """The integer HSV of channels on a scale of 0-top: saturation on the same scale, value
    the largest channel, hue in whole degrees truncated toward zero (0 for a grey)."""
    mx, mn = max(r, g, b), min(r, g, b)
    v = mx
    s = 0 if mx == 0 else (mx - mn) * top // mx
    if s == 0:
        return 0, 0, v
    d = mx - mn
    if r == mx:
        h = tdiv((g - b) * 60, d)
    elif g == mx:
        h = tdiv((b - r) * 60, d) + 120
    else:
        h = tdiv((r - g) * 60, d) + 240
    if h < 0:
        h += 360
    return h, s, v


def rgb_to_hsv(r, g, b):
    """The library's integer HSV of an RGB colour: channels scaled to 0-99 (halves to even),
    hue in whole degrees truncated toward zero."""
    return hsv_of_channels(*(int(round(c / 255 * 99)) for c in (r, g, b)), 99)


def hsv_to_rgb(h, s, v):
    """The library's RGB of an integer HSV colour: the hue wrapped into 0-359, saturation
    and value clamped to 0-99."""
    if h < 0:
        h += 360
    elif h > 359:
        h -= 360
    if h < 0 or h > 360:
        h %= 360
    s = min(max(s, 0), 99)
    v = min(max(v, 0), 99)
    if s == 0:
        c = (v, v, v)
    else:
        if h == 360:
            h = 0
        sec, f = h // 60, h % 60
        p = v - s * v // 99
        q = v - s * v * f // 5940
        t = v - s * v * (60 - f) // 5940
        c = [(v, t, p), (q, v, p), (p, v, t), (p, q, v), (t, p, v), (v, p, q)][sec]
    return tuple(int(min(max(round(x / 99 * 255), 0), 255)) for x in c)
