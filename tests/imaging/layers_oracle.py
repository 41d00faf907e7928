#!/usr/bin/python3
"""Independent models of the image view's layer merge and layers file.

  merge FILE   JSON lines: two layers (and a mask), the merge settings and what the
               library produced; the merge is recomputed with numpy and compared.
  read FILE    a layers file read with struct and zlib: prints the header, then one line
               per layer (descriptor fields, descriptor length, image offset, image summary).
  pngs FILE DIR  writes each PNG layer image of FILE into DIR (for pngcheck).

Exit status 0 when every record agrees (merge) or the file parses to its end (read).
"""
import json
import struct
import sys
import zlib

import numpy as np


def op_combine(op, s, d):
    """The render operation of source s (upper) onto destination d (lower), per channel."""
    s = s.astype(np.int64)
    d = d.astype(np.int64)
    if op == 0:
        return s
    if op == 1:
        return np.minimum(255, s + d)
    if op == 2:
        return np.abs(d - s)
    if op == 4:
        return (d * s) >> 8
    if op == 7:
        return d ^ s
    if op == 8:
        return np.maximum(d, s)
    if op == 9:
        return np.minimum(d, s)
    if op == 10:
        return (d + s) >> 1
    raise ValueError("operation %d has no model here" % op)


def layer_arrays(L):
    h, w = L["h"], L["w"]
    px = np.array(L["px"], dtype=np.int64).reshape(h, w, 3)
    a = np.array(L["a"], dtype=np.int64).reshape(h, w) if L.get("a") is not None else np.full((h, w), 255, np.int64)
    return px, a


def gather(arr, X, Y, x0, y0, fill):
    """arr sampled at (X - x0, Y - y0); outside: fill. Also the coverage mask."""
    h, w = arr.shape[:2]
    cx, cy = X - x0, Y - y0
    cov = (cx >= 0) & (cx < w) & (cy >= 0) & (cy < h)
    sx, sy = np.clip(cx, 0, max(w - 1, 0)), np.clip(cy, 0, max(h - 1, 0))
    if w == 0 or h == 0:
        shape = X.shape + arr.shape[2:]
        return np.full(shape, fill, np.int64), np.zeros(X.shape, bool)
    out = arr[sy, sx]
    return out, cov


def merge(c):
    L, U, M = c["lower"], c["upper"], c.get("mask")
    keep = c["keep"]
    W1, H1, W2, H2 = L["w"], L["h"], U["w"], U["h"]
    x1, y1, x2, y2 = L["x"], L["y"], U["x"], U["y"]
    mx, my = (M["x"], M["y"]) if M else (0, 0)
    if x1 < 0:
        x2 -= x1; mx -= x1; x1 = 0
    if y1 < 0:
        y2 -= y1; my -= y1; y1 = 0
    cut = U["cropped"] and not keep
    if not cut:
        if x2 < 0:
            x1 -= x2; mx -= x2; x2 = 0
        if y2 < 0:
            y1 -= y2; my -= y2; y2 = 0
    if cut:
        right, bottom = W1 + x1, H1 + y1
    else:
        right, bottom = max(W1 + x1, W2 + x2), max(H1 + y1, H2 + y2)
    ox, oy = (min(x1, x2), min(y1, y2)) if keep and not cut else (0, 0)
    w, h = right - ox, bottom - oy
    Y, X = np.mgrid[oy:oy + h, ox:ox + w]
    lpx, la = layer_arrays(L)
    upx, ua = layer_arrays(U)
    lower, lc = gather(lpx, X, Y, x1, y1, 0)
    a1, _ = gather(la, X, Y, x1, y1, 0)
    upper, uc = gather(upx, X, Y, x2, y2, 0)
    a2, _ = gather(ua, X, Y, x2, y2, 0)
    if M:
        mv = np.array(M["v"], dtype=np.int64).reshape(M["h"], M["w"])
        m, mc = gather(mv, X, Y, mx, my, 0)
        a2 = np.where(mc, np.minimum(a2, m), 0)
    T1, O1, T2, O2 = L["T"], L["O"], U["T"], U["O"]
    A1 = O1 * np.minimum(a1, T1) / 255
    A2 = O2 * np.minimum(a2, T2) / 255
    B = op_combine(U["op"], upper, lower)
    k = (1 - A2) * A1
    total = A2 + k
    with np.errstate(invalid="ignore", divide="ignore"):
        mixed = np.clip(np.rint((B * A2[..., None] + lower * k[..., None]) / total[..., None]), 0, 255)
    both_col = np.where((total != 0)[..., None], mixed, B)
    both_a = np.clip(np.rint(total * 255), 0, 255)
    only_l_a = np.clip(np.trunc(np.minimum(a1, T1) * O1), 0, 255)
    only_u_a = np.clip(np.trunc(np.minimum(a2, T2) * O2), 0, 255)
    bg = np.array(c["bg"], dtype=np.int64)
    col = np.where((lc & uc)[..., None], both_col,
                   np.where(lc[..., None], lower, np.where(uc[..., None], upper, bg)))
    alpha = np.where(lc & uc, both_a, np.where(lc, only_l_a, np.where(uc, only_u_a, 0)))
    return w, h, col.astype(np.int64), alpha.astype(np.int64)


def cmd_merge(path):
    bad = 0
    n = 0
    with open(path) as f:
        for line in f:
            if not line.strip():
                continue
            c = json.loads(line)
            n += 1
            w, h, col, alpha = merge(c)
            R = c["result"]
            gw, gh = R["w"], R["h"]
            if (gw, gh) != (w, h):
                bad += 1
                print("case", c["id"], "size", (gw, gh), "want", (w, h))
                continue
            gcol = np.array(R["px"], dtype=np.int64).reshape(h, w, 3)
            want_alpha = not np.all(alpha == 255)
            galpha = np.array(R["a"], dtype=np.int64).reshape(h, w) if R.get("a") is not None else None
            if want_alpha != (galpha is not None):
                bad += 1
                print("case", c["id"], "alpha channel present", galpha is not None, "want", want_alpha)
                continue
            if not np.array_equal(gcol, col):
                bad += 1
                yx = np.argwhere(np.any(gcol != col, axis=2))[0]
                print("case", c["id"], "colour at", yx[::-1], gcol[tuple(yx)], "want", col[tuple(yx)])
                continue
            if galpha is not None and not np.array_equal(galpha, alpha):
                bad += 1
                yx = np.argwhere(galpha != alpha)[0]
                print("case", c["id"], "alpha at", yx[::-1], galpha[tuple(yx)], "want", alpha[tuple(yx)])
    print("cases", n, "bad", bad)
    return 1 if bad or n == 0 else 0


def raw_summary(d):
    """The TIEBITMAPRAW header's size and format and a checksum of the whole snapshot."""
    assert d[:12] == b"TIEBITMAPRAW", "raw signature"
    ver, n = struct.unpack_from("<ii", d, 12)
    p = 20 + 3 * n
    w, h, pf = struct.unpack_from("<iiB", d, p)
    return "raw %dx%d pf%d crc%08x" % (w, h, pf, zlib.crc32(d))


def read_layers(d, dump_dir=None):
    assert d[:13] == b"IMAGINGLAYERS", "tag"
    version, fmt, count = struct.unpack_from("<iii", d, 13)
    out = ["version %d format %d count %d" % (version, fmt, count)]
    p = 25
    for i in range(count):
        start = p
        vis, vbox, transp, opac, px, py, crop, lock, men, mrate, mstyle, msrc, op, rw, rh, flt, ufl = \
            struct.unpack_from("<BBidiiBBBdBBBiiBB", d, p)
        p += struct.calcsize("<BBidiiBBBdBBBiiBB")
        (nl,) = struct.unpack_from("<i", d, p); p += 4
        name = d[p:p + nl].decode("latin-1"); p += nl
        (ul,) = struct.unpack_from("<i", d, p); p += 4
        udata = d[p:p + ul]; p += ul
        ismask, sel, outer = struct.unpack_from("<BBB", d, p); p += 3
        (off,) = struct.unpack_from("<q", d, p); p += 8
        desc_len = p - start
        if fmt in (-1, -2):
            (n,) = struct.unpack_from("<i", d, off)
            blob = d[off + 4:off + 4 + n]
            assert len(blob) == n, "image bytes"
            raw = zlib.decompress(blob) if fmt == -1 else blob
            img = raw_summary(raw) + " n%d" % n
        else:
            img = "sig " + d[off:off + 8].hex()
            if fmt == 8:
                # a PNG ends with its IEND chunk: 12 bytes after the tag's start - 4
                end = d.index(b"IEND", off) + 8
                if dump_dir:
                    open("%s/layer%d.png" % (dump_dir, i), "wb").write(d[off:end])
                img += " len%d" % (end - off)
        out.append("layer %d vis %d %d T %d O %r pos %d %d crop %d lock %d mag %d %r %d %d op %d size %d %d "
                   "filter %d %d name %r udata %s mask %d sel %d outer %d desc %d offset %d %s" %
                   (i, vis, vbox, transp, opac, px, py, crop, lock, men, mrate, mstyle, msrc, op, rw, rh,
                    flt, ufl, name, udata.hex(), ismask, sel, outer, desc_len, off, img))
    return out


def main():
    if sys.argv[1] == "merge":
        sys.exit(cmd_merge(sys.argv[2]))
    if sys.argv[1] == "read":
        print("\n".join(read_layers(open(sys.argv[2], "rb").read())))
        return
    if sys.argv[1] == "pngs":
        read_layers(open(sys.argv[2], "rb").read(), sys.argv[3])
        return
    sys.exit(2)


if __name__ == "__main__":
    main()
