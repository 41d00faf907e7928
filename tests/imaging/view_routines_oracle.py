#!/usr/bin/python3
"""numpy models of the view routines' pixel work, checked against what the library wrote.

  nearest FILE     records: count, 256 palette entries (b g r), colour (b g r), answer
  strip FILE       records: kind, vertical, w, h, i0, before (h x w x 3), after
  soft FILE        records: width, height, left, top, right, bottom, before, after (24-bit)

Every record is a line of integers. Exit status 0 when every record agrees.
"""
import sys

import numpy as np


def records(path):
    with open(path) as f:
        for line in f:
            if line.strip():
                yield np.array([int(v) for v in line.split()], dtype=np.int64)


def nearest(path):
    bad = 0
    for r in records(path):
        count = int(r[0])
        pal = r[1:1 + 768].reshape(256, 3)[:count]
        color = r[769:772]
        got = int(r[772])
        if count == 0:
            want = 0
        else:
            d = ((pal - color) ** 2).sum(axis=1)
            want = int(np.argmin(d))  # the first of equal distances
        if want != got:
            bad += 1
            print("nearest: count", count, "colour", color, "want", want, "got", got)
    return bad


def shadow_factor(i, w):
    t = (w - i) / (w / 3.0)
    return np.exp(-0.1 - t * t / 6.0)


def strip(path):
    bad = 0
    for r in records(path):
        kind, vertical, w, h = (int(v) for v in r[:4])
        n = w * h * 3
        before = r[4:4 + n].reshape(h, w, 3)
        after = r[4 + n:4 + 2 * n].reshape(h, w, 3)
        ys, xs = np.mgrid[0:h, 0:w]
        across = xs if vertical else ys
        width = w if vertical else h
        if kind == 2:
            f = shadow_factor(across.astype(np.float64), float(width))
            want = np.floor(before * f[:, :, None]).astype(np.int64)
        else:
            along = ys if vertical else xs
            d1 = across / float(width)
            d2 = np.where(along < width, 1 - along / float(width), 0.0)
            g = np.floor(255 * np.exp(np.maximum(d1, d2)) / np.e).astype(np.int64)
            want = np.repeat(g[:, :, None], 3, axis=2)
        diff = np.argwhere(want != after)
        if len(diff):
            bad += 1
            y, x, c = diff[0]
            print("strip kind", kind, "vertical", vertical, "first difference at", x, y, c,
                  "want", want[y, x, c], "got", after[y, x, c])
    return bad


def gauss_blur(mask, radius):
    """Rows, then columns, each run's ends repeated."""
    half = 11
    k = np.exp(-((np.arange(-half, half + 1) / radius) ** 2) / 2)
    k /= k.sum()

    def one_pass(a, axis):
        pads = [(0, 0), (0, 0)]
        pads[axis] = (half, half)
        p = np.pad(a, pads, mode="edge")
        n = a.shape[axis]
        out = np.zeros_like(a)
        for i, kv in enumerate(k):
            out += kv * (p[:, i:i + n] if axis == 1 else p[i:i + n, :])
        return out

    return one_pass(one_pass(mask.astype(np.float64), 1), 0)


def soft(path):
    bad = 0
    for r in records(path):
        w, h, left, top, right, bottom = (int(v) for v in r[:6])
        n = w * h * 3
        before = r[6:6 + n].reshape(h, w, 3)
        after = r[6 + n:6 + 2 * n].reshape(h, w, 3)
        g = 11
        # The mask over the whole enlarged area, then cut to the picture.
        mx0, my0, mx1, my1 = left - g, top - g, right + g, bottom + g
        mask = np.zeros((my1 - my0 + 1, mx1 - mx0 + 1))
        mask[top + 5 - my0:bottom - 5 - my0 + 1, left + 5 - mx0:right - 5 - mx0 + 1] = 255
        blurred = gauss_blur(mask, 2.5)
        want = before.astype(np.float64).copy()
        tol = np.zeros((h, w))
        for y in range(max(my0, 0), min(my1, h - 1) + 1):
            for x in range(max(mx0, 0), min(mx1, w - 1) + 1):
                if left <= x <= right and top <= y <= bottom:
                    continue
                m = blurred[y - my0, x - mx0]
                want[y, x] = np.floor(before[y, x] * (1 - m / 255.0))
                tol[y, x] = 3  # the library's kernel is fixed point
        diff = np.abs(want - after) > tol[:, :, None]
        if diff.any():
            bad += 1
            y, x, c = np.argwhere(diff)[0]
            print("soft shadow", (left, top, right, bottom), "first difference at", x, y, c,
                  "want", want[y, x, c], "got", after[y, x, c])
    return bad


def main():
    what, path = sys.argv[1], sys.argv[2]
    bad = {"nearest": nearest, "strip": strip, "soft": soft}[what](path)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
