#!/usr/bin/python3
"""Oracles of the DIB import.

dib_oracle.py bmp DIR   writes BMP files to DIR (1, 4 and 8 bits and 24 bits by ImageMagick's
                        BMP3 writer; 16-bit 5-5-5 and 5-6-5 bit fields, 32 bits, a top-down
                        24-bit file, 16- and 24-bit files with a colour table and 32-bit bit
                        fields in other places by hand) and, for each NAME.bmp, NAME.rgb: the
                        pixels as python3-pil decodes them (RGB, top row first; ImageMagick's
                        or the samples written where the imaging library refuses the layout).
dib_oracle.py yuv DIR   DIR/cases.txt lines "name fourcc W H": NAME.raw the YUV data, NAME.out
                        our RGB (top row first); the model converts NAME.raw as the format
                        describes and compares. Prints "ALL OK n" or the mismatches.
dib_oracle.py rows DIR  the same for ConvertRowBitDepth: lines "name srcbits dstbits W".
"""
import os
import struct
import subprocess
import sys

import numpy as np
from PIL import Image


def write_bmp(path, w, h, bits, comp, rows, masks=None, palette=None, topdown=False):
    stride = (w * bits + 31) // 32 * 4
    extra = b''
    if masks:
        extra += struct.pack('<3I', *masks)
    if palette:  # at 16, 24 and 32 bits a display hint after the masks, before the pixels
        extra += b''.join(struct.pack('<4B', b, g, r, 0) for (r, g, b) in palette)
    data = b''.join(r.ljust(stride, b'\0') for r in rows)
    hdr = struct.pack('<IiiHHIIiiII', 40, w, -h if topdown else h, 1, bits, comp, len(data), 2835, 2835,
                      len(palette) if palette else 0, 0)
    off = 14 + len(hdr) + len(extra)
    fh = b'BM' + struct.pack('<IHHI', off + len(data), 0, 0, off)
    with open(path, 'wb') as f:
        f.write(fh + hdr + extra + data)


def make_bmp(d):
    rng = np.random.default_rng(5)
    src = os.path.join(d, 'src.png')
    # A smooth picture with some noise, 13 x 7 (odd sizes exercise the row padding).
    y, x = np.mgrid[0:7, 0:13]
    img = np.stack([x * 19, y * 36, (x * y * 3) % 256], axis=2).astype(np.uint8)
    img = np.clip(img.astype(int) + rng.integers(0, 20, img.shape), 0, 255).astype(np.uint8)
    Image.fromarray(img, 'RGB').save(src)
    # (+dither: no 128 MB dithering table for each palette file; the test reads each file's
    # own palette)
    conv = '/usr/bin/convert'
    subprocess.check_call([conv, '+dither', src, '-monochrome', 'BMP3:' + os.path.join(d, 'm1.bmp')])
    subprocess.check_call([conv, '+dither', src, '-colors', '16', '-type', 'palette',
                           'BMP3:' + os.path.join(d, 'p4.bmp')])
    subprocess.check_call([conv, '+dither', src, '-colors', '200', '-type', 'palette', '-compress', 'none',
                           'BMP3:' + os.path.join(d, 'p8.bmp')])
    # The writer's default for 8 bits: run-length encoded.
    subprocess.check_call([conv, '+dither', src, '-colors', '200', '-type', 'palette',
                           'BMP3:' + os.path.join(d, 'rle8.bmp')])
    subprocess.check_call([conv, src, '-type', 'truecolor', 'BMP3:' + os.path.join(d, 't24.bmp')])
    h, w = img.shape[:2]
    # Bottom-up rows (first stored = last image row) unless top-down.
    def rows_of(fn, topdown=False):
        order = range(h) if topdown else range(h - 1, -1, -1)
        return [b''.join(fn(img[yy, xx]) for xx in range(w)) for yy in order]
    write_bmp(os.path.join(d, 'b555.bmp'), w, h, 16, 3,
              rows_of(lambda p: struct.pack('<H', (int(p[0]) >> 3) << 10 | (int(p[1]) >> 3) << 5 | int(p[2]) >> 3)),
              masks=(0x7C00, 0x03E0, 0x001F))
    write_bmp(os.path.join(d, 'b565.bmp'), w, h, 16, 3,
              rows_of(lambda p: struct.pack('<H', (int(p[0]) >> 3) << 11 | (int(p[1]) >> 2) << 5 | int(p[2]) >> 3)),
              masks=(0xF800, 0x07E0, 0x001F))
    write_bmp(os.path.join(d, 'x32.bmp'), w, h, 32, 0, rows_of(lambda p: bytes([p[2], p[1], p[0], 0])))
    write_bmp(os.path.join(d, 'td24.bmp'), w, h, 24, 0, rows_of(lambda p: bytes([p[2], p[1], p[0]]), True),
              topdown=True)
    # Colour tables at depths that need none, and 32-bit fields in other places than B, G, R.
    hint = [(1, 2, 3), (200, 100, 50), (9, 9, 9)]
    write_bmp(os.path.join(d, 'h24.bmp'), w, h, 24, 0, rows_of(lambda p: bytes([p[2], p[1], p[0]])), palette=hint)
    write_bmp(os.path.join(d, 'h555.bmp'), w, h, 16, 0,
              rows_of(lambda p: struct.pack('<H', (int(p[0]) >> 3) << 10 | (int(p[1]) >> 3) << 5 | int(p[2]) >> 3)),
              palette=hint)
    write_bmp(os.path.join(d, 'h565.bmp'), w, h, 16, 3,
              rows_of(lambda p: struct.pack('<H', (int(p[0]) >> 3) << 11 | (int(p[1]) >> 2) << 5 | int(p[2]) >> 3)),
              masks=(0xF800, 0x07E0, 0x001F), palette=hint)
    write_bmp(os.path.join(d, 'xbgr32.bmp'), w, h, 32, 3, rows_of(lambda p: bytes([0, p[2], p[1], p[0]])),
              masks=(0xFF000000, 0x00FF0000, 0x0000FF00))
    write_bmp(os.path.join(d, 'rgbx32.bmp'), w, h, 32, 3, rows_of(lambda p: bytes([p[0], p[1], p[2], 0])),
              masks=(0x000000FF, 0x0000FF00, 0x00FF0000))
    write_bmp(os.path.join(d, 'r10.bmp'), w, h, 32, 3,
              rows_of(lambda p: struct.pack('<I', int(p[0]) << 22 | int(p[1]) << 12 | int(p[2]) << 2)),
              masks=(0x3FF00000, 0x000FFC00, 0x000003FF))
    for name in ('m1', 'p4', 'p8', 'rle8', 't24', 'b555', 'b565', 'x32', 'td24', 'h24', 'h555', 'h565', 'xbgr32',
                 'rgbx32', 'r10'):
        path = os.path.join(d, name + '.bmp')
        if name == 'rgbx32':
            # Debian's imaging library refuses this layout: ImageMagick's reading.
            rgb = subprocess.check_output([conv, path, '-depth', '8', 'rgb:-'])
        elif name == 'r10':
            # Neither reads 10-bit fields exactly: the samples were the top 8 of each 10.
            rgb = img.tobytes()
        else:
            rgb = Image.open(path).convert('RGB').tobytes()
        with open(os.path.join(d, name + '.rgb'), 'wb') as f:
            f.write(rgb)
        with open(os.path.join(d, name + '.bits'), 'w') as f:
            f.write(str(struct.unpack('<H', open(os.path.join(d, name + '.bmp'), 'rb').read()[28:30])[0]))
    print('OK')


def yuv2rgb(Y, U, V):
    d = (Y - 16) * 1.164
    b = round(d + (U - 128) * 2.018)
    g = round(d - (V - 128) * 0.813 - (U - 128) * 0.391)
    r = round(d + (V - 128) * 1.596)
    return [min(max(v, 0), 255) for v in (r, g, b)]


def yuy2(Y, U, V):
    c = 298 * Y - 4640
    d = V - 128
    e = U - 128
    t = lambda v: int(v / 256) if v >= 0 else -((-v) // 256)
    return [min(max(t(v), 0), 255) for v in (c + 409 * d, c - 100 * e - 208 * d, c + 516 * e)]


PACKED = {  # fourcc: (pixels per group, bytes per group, fn(q) -> list of (Y, U, V))
    'YUY2': (2, 4, lambda q: [(q[0], q[1], q[3]), (q[2], q[1], q[3])]),
    'YUNV': (2, 4, lambda q: [(q[0], q[1], q[3]), (q[2], q[1], q[3])]),
    'UYVY': (2, 4, lambda q: [(q[1], q[0], q[2]), (q[3], q[0], q[2])]),
    'UYNV': (2, 4, lambda q: [(q[1], q[0], q[2]), (q[3], q[0], q[2])]),
    'cyuv': (2, 4, lambda q: [(q[1], q[0], q[2]), (q[3], q[0], q[2])]),
    'YVYU': (2, 4, lambda q: [(q[0], q[3], q[1]), (q[2], q[3], q[1])]),
    'Y211': (4, 4, lambda q: [(q[0], q[1], q[3])] * 2 + [(q[2], q[1], q[3])] * 2),
    'IYU1': (4, 6, lambda q: [(q[1], q[0], q[3]), (q[2], q[0], q[3]), (q[4], q[0], q[3]), (q[5], q[0], q[3])]),
    'IYU2': (1, 3, lambda q: [(q[1], q[0], q[2])]),
    'Y41P': (8, 12, lambda q: [(y, q[0], q[2]) for y in (q[1], q[3], q[5], q[7])] +
                              [(y, q[4], q[6]) for y in (q[8], q[9], q[10], q[11])]),
    'CLJR': (4, 4, lambda q: [((struct.unpack('<I', bytes(q))[0] >> (12 + 5 * i)) & 31,
                               (struct.unpack('<I', bytes(q))[0] >> 6) & 63, struct.unpack('<I', bytes(q))[0] & 63)
                              for i in range(4)]),
}


def yuv_model(fourcc, raw, W, H):
    out = np.zeros((abs(H), W, 3), dtype=np.int64)
    h = abs(H)
    first_top = (H > 0) != (fourcc in ('Y41P', 'cyuv'))
    rowmap = (lambda s: s) if first_top else (lambda s: h - 1 - s)
    if fourcc in ('I420', 'IYUV', 'YV12', 'YVU9'):
        sub = 4 if fourcc == 'YVU9' else 2
        cw, ch = W // sub, h // sub
        yp = raw[:W * h]
        p1 = raw[W * h:W * h + cw * ch]
        p2 = raw[W * h + cw * ch:W * h + 2 * cw * ch]
        up, vp = (p1, p2) if fourcc in ('I420', 'IYUV') else (p2, p1)
        for s in range(h):
            for x in range(W):
                if cw and ch:
                    i = min(s // sub, ch - 1) * cw + min(x // sub, cw - 1)
                    U, V = up[i], vp[i]
                else:
                    U = V = 128
                out[rowmap(s), x] = yuv2rgb(yp[s * W + x], U, V)
        return out
    G, GB, fn = PACKED[fourcc]
    conv = yuy2 if fourcc in ('YUY2', 'YUNV') else yuv2rgb
    groups = (W + G - 1) // G
    for s in range(h):
        row = raw[s * groups * GB:(s + 1) * groups * GB]
        for g in range(groups):
            for k, (Y, U, V) in enumerate(fn(list(row[g * GB:(g + 1) * GB]))):
                x = g * G + k
                if x < W:
                    out[rowmap(s), x] = conv(Y, U, V)
    return out


def check_yuv(d):
    bad = []
    n = 0
    for line in open(os.path.join(d, 'cases.txt')):
        if not line.strip():
            continue
        name, fourcc, W, H = line.split()
        W, H = int(W), int(H)
        raw = open(os.path.join(d, name + '.raw'), 'rb').read()
        want = yuv_model(fourcc, raw, W, H)
        got = np.frombuffer(open(os.path.join(d, name + '.out'), 'rb').read(), dtype=np.uint8).reshape(want.shape)
        n += 1
        if not np.array_equal(got.astype(np.int64), want):
            idx = np.argwhere(got != want)[0]
            bad.append('%s %s %dx%d: first difference at %s: got %s want %s' %
                       (name, fourcc, W, H, tuple(idx), got[idx[0], idx[1]], want[idx[0], idx[1]]))
    print('\n'.join(bad) if bad else 'ALL OK %d' % n)


def check_rows(d):
    bad = []
    n = 0
    pal = np.frombuffer(open(os.path.join(d, 'palette'), 'rb').read(), dtype=np.uint8).reshape(-1, 3)
    for line in open(os.path.join(d, 'cases.txt')):
        if not line.strip():
            continue
        name, sb, db, W = line.split()
        sb, db, W = int(sb), int(db), int(W)
        src = np.frombuffer(open(os.path.join(d, name + '.src'), 'rb').read(), dtype=np.uint8)
        got = np.frombuffer(open(os.path.join(d, name + '.out'), 'rb').read(), dtype=np.uint8)
        if sb == 1:
            idx = np.unpackbits(src)[:W]
        elif sb == 4:
            idx = np.stack([src >> 4, src & 15], axis=1).reshape(-1)[:W]
        elif sb == 8:
            idx = src[:W]
        if sb == db:
            want = src[:len(got)]  # a plain copy of the row's bytes
        elif sb == 32:
            want = src[:W * 4].reshape(W, 4)[:, :3].reshape(-1)
        elif db == 24:
            want = np.array([pal[i] if i < len(pal) else (0, 0, 0) for i in idx], dtype=np.uint8).reshape(-1)
        elif db == 8:
            want = idx.astype(np.uint8)
        elif db == 4:
            v = np.zeros(W + (W & 1), dtype=np.uint8)
            v[:W] = idx
            want = (v[0::2] << 4 | v[1::2]).astype(np.uint8)
        else:
            want = np.packbits((idx & 1).astype(np.uint8))
        n += 1
        if not np.array_equal(got[:len(want)], want) or len(got) != len(want):
            bad.append('%s %d->%d W %d: got %s want %s' % (name, sb, db, W, got[:8], want[:8]))
    print('\n'.join(bad) if bad else 'ALL OK %d' % n)


{'bmp': make_bmp, 'yuv': check_yuv, 'rows': check_rows}[sys.argv[1]](sys.argv[2])
