#!/usr/bin/python3
"""Oracle for the image view's transitions, written from the rules, not from the code.

  frames DIR   DIR/header: "EFFECT W H"; DIR/source.raw, DIR/target.raw (W*H*3 bytes, rows
               top first, b g r); DIR/frames.raw: per frame an int32 step then W*H*3 bytes.
               Each frame must equal the effect's rule at its step, exactly.
  panzoom FILE lines "DW DH IW IH TYPE ZOOM | SL ST SR SB EL ET ER EB": the path builder.
"""
import sys
import numpy as np


def effect_frame(effect, s, S, T):
    H, W, _ = S.shape
    S16 = S.astype(np.int64)
    T16 = T.astype(np.int64)
    if effect == 1:  # cross dissolve
        return ((S16 * (1024 - s) + T16 * s) >> 10).astype(np.uint8)
    if effect == 5:  # wipe from the left: T's columns [0, a) over S
        a = (s * W) >> 10
        V = S.copy()
        V[:, :a] = T[:, :a]
        return V
    if effect == 17:  # the target pushes the source out to the right
        b = (s * W) >> 10
        V = np.empty_like(S)
        V[:, :b] = T[:, W - b:]
        V[:, b:] = S[:, :W - b]
        return V
    raise SystemExit("unknown effect %d" % effect)


def frames(d):
    effect, W, H = map(int, open(d + "/header").read().split())
    S = np.fromfile(d + "/source.raw", dtype=np.uint8).reshape(H, W, 3)
    T = np.fromfile(d + "/target.raw", dtype=np.uint8).reshape(H, W, 3)
    raw = np.fromfile(d + "/frames.raw", dtype=np.uint8)
    size = 4 + W * H * 3
    if len(raw) == 0 or len(raw) % size:
        raise SystemExit("frames file of %d bytes" % len(raw))
    bad = 0
    for i in range(len(raw) // size):
        rec = raw[i * size:(i + 1) * size]
        step = int(rec[:4].view(np.int32)[0])
        V = rec[4:].reshape(H, W, 3)
        want = effect_frame(effect, step, S, T)
        if not np.array_equal(V, want):
            diff = np.argwhere(V != want)[0]
            print("effect %d step %d differs at row %d col %d: %s != %s" %
                  (effect, step, diff[0], diff[1], V[diff[0], diff[1]], want[diff[0], diff[1]]))
            bad += 1
    return bad


def muldiv(a, b, c):
    v = a * b / c
    return int(np.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1)


def panzoom_rects(DW, DH, IW, IH, t, Z):
    al, at = 2, 2
    aw, ah = IW - 4 - al, IH - 4 - at
    same = abs(DW / DH - aw / ah) <= 0.01
    portrait = IH > IW
    if Z < 2:
        Z = 20
    tall = ah / DH > aw / DW
    if tall:
        fw, fh = aw, int(np.rint(aw * DH / DW))
    else:
        fh, fw = ah, int(np.rint(ah * DW / DH))

    def place(p, w, h):
        col, row = p % 3, p // 3
        left = al if col == 0 else (al + aw - w if col == 2 else al + int((aw - w) / 2))
        top = at if row == 0 else (at + ah - h if row == 2 else at + int((ah - h) / 2))
        return (left, top, left + w, top + h)

    fit = lambda p: place(p, fw, fh)
    zoomed = lambda p: place(p, muldiv(fw, 100 - Z, 100), muldiv(fh, 100 - Z, 100))
    full = place(4, aw, ah)
    fzoomed = lambda p: place(p, muldiv(aw, 100 - Z, 100), muldiv(ah, 100 - Z, 100))

    def pan(frm_v, frm_h, to_v, to_h):
        if same and portrait:
            return zoomed(frm_v), zoomed(to_v)
        if not same:
            return (fit(frm_v), fit(to_v)) if tall else (fit(frm_h), fit(to_h))
        return zoomed(frm_h), zoomed(to_h)

    pairs = {0: (zoomed(0), zoomed(8)), 1: (zoomed(2), zoomed(6)), 4: (zoomed(0), zoomed(4)),
             5: (zoomed(2), zoomed(4)), 6: (zoomed(6), zoomed(4)), 7: (zoomed(8), zoomed(4)),
             12: pan(1, 3, 7, 5), 13: pan(1, 3, 4, 4), 14: pan(7, 5, 4, 4)}
    rev = {3: 0, 2: 1, 8: 4, 9: 5, 10: 6, 11: 7, 15: 12, 16: 13, 17: 14}
    if t in pairs:
        return pairs[t]
    if t in rev:
        s, e = pairs[rev[t]]
        return e, s
    if 18 <= t <= 22:
        p = (t - 18) * 2
        return fit(p), zoomed(p)
    if 23 <= t <= 27:
        p = (t - 23) * 2
        return zoomed(p), fit(p)
    if 28 <= t <= 36:
        return full, fzoomed(t - 28)
    return fzoomed(t - 37), full


def panzoom(f):
    bad = 0
    for line in open(f):
        left, right = line.split("|")
        DW, DH, IW, IH, t, Z = map(int, left.split())
        got = tuple(map(int, right.split()))
        s, e = panzoom_rects(DW, DH, IW, IH, t, Z)
        if got != s + e:
            print("%s: got %s want %s" % (left.strip(), got, s + e))
            bad += 1
    return bad


if __name__ == "__main__":
    n = frames(sys.argv[2]) if sys.argv[1] == "frames" else panzoom(sys.argv[2])
    sys.exit(1 if n else 0)
