#!/usr/bin/python3
"""Metafile fixtures and their pixel models.

metafile_oracle.py write DIR   writes WMF and EMF pictures to DIR and, for each NAME of the
                               lines of DIR/cases.txt ("NAME W H"), NAME.model (the RGB the
                               picture should rasterise to at its own size on white, top row
                               first) and NAME.care (one byte per pixel: 0 where a pixel
                               centre lies on a shape's edge and either answer is right).
                               The models come from shapely (polygons) and numpy, not from
                               the player's rules of scan conversion.
metafile_oracle.py wmf2gd DIR NAME   rasterises DIR/NAME.wmf with libwmf's wmf2gd and prints
                               the RGB of the probe points listed in DIR/NAME.probes ("x y"
                               lines) as "x y r g b" lines.
"""
import math
import os
import struct
import subprocess
import sys

import numpy as np
from PIL import Image
from shapely.geometry import LineString, Point, Polygon
from shapely.ops import polygonize, unary_union

W, H = 120, 96

RED, GREEN, BLUE, YELLOW, MAGENTA, BLACK, CYAN = (
    (255, 0, 0), (0, 160, 0), (0, 0, 255), (255, 255, 0), (255, 0, 255), (0, 0, 0), (0, 200, 200))
KEY = (3, 2, 1)  # red 3, green 2, blue 1: the colour the alpha pass fills with


def cref(rgb):
    r, g, b = rgb
    return r | (g << 8) | (b << 16)


# ---- the pictures as drawing steps -------------------------------------------------------------

def star_points(cx, cy, r):
    pts = []
    for k in (0, 2, 4, 1, 3):
        a = math.radians(90 + 72 * k)
        pts.append((int(round(cx + r * math.cos(a))), int(round(cy - r * math.sin(a)))))
    return pts


DIB_W, DIB_H = 4, 3
DIB_PIX = [[(200, 10, 10), (10, 200, 10), (10, 10, 200), (250, 250, 0)],
           [(0, 0, 0), (255, 255, 255), (128, 128, 128), (0, 128, 255)],
           [(90, 30, 160), (30, 160, 90), (160, 90, 30), (60, 60, 60)]]


def dib24():
    stride = (DIB_W * 3 + 3) // 4 * 4
    rows = []
    for y in range(DIB_H - 1, -1, -1):  # bottom-up
        row = b''.join(bytes((b, g, r)) for (r, g, b) in DIB_PIX[y])
        rows.append(row.ljust(stride, b'\0'))
    bits = b''.join(rows)
    hdr = struct.pack('<IiiHHIIiiII', 40, DIB_W, DIB_H, 1, 24, 0, len(bits), 0, 0, 0, 0)
    return hdr, bits


# A picture: a list of steps every writer translates and the model draws.
#   ('rect', l, t, r, b, brush or None, pen or None, penwidth)
#   ('ellipse', l, t, r, b, brush, pen, penwidth)
#   ('poly', points, brush, winding)
#   ('hatch', l, t, r, b, colour)       cross hatch, transparent background
#   ('hline', x0, x1, y, colour)        a one-pixel line from (x0, y) to (x1, y)
#   ('dib', x, y, w, h)                 the 4 x 3 picture stretched
SHAPES = [
    ('rect', 10, 8, 50, 40, RED, None, 0),
    ('rect', 60, 8, 110, 40, BLUE, GREEN, 3),
    ('ellipse', 10, 46, 58, 90, YELLOW, None, 0),
    ('ellipse', 62, 44, 90, 70, CYAN, BLACK, 2),
    ('hline', 5, 115, 93, BLACK),
    ('dib', 92, 50, 16, 12),
    ('hatch', 92, 66, 118, 90, MAGENTA),
]
STAR = star_points(60, 48, 40)


def picture(kind):
    if kind == 'star_alt':
        return [('poly', STAR, MAGENTA, False)]
    if kind == 'star_wind':
        return [('poly', STAR, MAGENTA, True)]
    if kind == 'key':
        return [('rect', 10, 10, 40, 40, RED, None, 0), ('rect', 20, 20, 30, 30, KEY, None, 0)]
    return SHAPES


# ---- the model ---------------------------------------------------------------------------------

def model(steps, ground=(255, 255, 255)):
    img = np.zeros((H, W, 3), np.uint8)
    img[:] = ground
    care = np.ones((H, W), np.uint8)
    ys, xs = np.mgrid[0:H, 0:W]
    cx, cy = xs + 0.5, ys + 0.5
    for s in steps:
        if s[0] == 'rect':
            _, l, t, r, b, brush, pen, pw = s
            if brush:
                img[t:b, l:r] = brush
            if pen:
                img[t:t + pw, l:r] = pen
                img[b - pw:b, l:r] = pen
                img[t:b, l:l + pw] = pen
                img[t:b, r - pw:r] = pen
        elif s[0] == 'ellipse':
            _, l, t, r, b, brush, pen, pw = s
            ex, ey, rx, ry = (l + r) / 2, (t + b) / 2, (r - l) / 2, (b - t) / 2
            v = ((cx - ex) / rx) ** 2 + ((cy - ey) / ry) ** 2
            img[v <= 1] = brush
            edge = np.abs(v - 1) < 1e-9
            if pen:
                vi = ((cx - ex) / (rx - pw)) ** 2 + ((cy - ey) / (ry - pw)) ** 2
                img[(v <= 1) & (vi > 1)] = pen
                edge |= np.abs(vi - 1) < 1e-9
            care[edge] = 0
        elif s[0] == 'poly':
            _, pts, brush, winding = s
            ring = LineString(pts + [pts[0]])
            faces = list(polygonize(unary_union(ring)))
            centre = Point(sum(p[0] for p in pts) / len(pts), sum(p[1] for p in pts) / len(pts))
            for y in range(H):
                for x in range(W):
                    p = Point(x + 0.5, y + 0.5)
                    if ring.distance(p) < 1e-9:
                        care[y, x] = 0
                        continue
                    for f in faces:
                        if f.contains(p):
                            inner = f.contains(centre)
                            if winding or not inner:
                                img[y, x] = brush
                            break
            # The outline is drawn with the pen: these pictures have none.
        elif s[0] == 'hatch':
            _, l, t, r, b, colour = s
            m = ((ys % 8 == 0) | (xs % 8 == 0)) & (xs >= l) & (xs < r) & (ys >= t) & (ys < b)
            img[m] = colour
        elif s[0] == 'hline':
            _, x0, x1, y, colour = s
            img[y, x0:x1] = colour
        elif s[0] == 'dib':
            _, x, y, w, h = s
            for j in range(h):
                for i in range(w):
                    img[y + j, x + i] = DIB_PIX[int((j + 0.5) * DIB_H / h)][int((i + 0.5) * DIB_W / w)]
    return img, care


# ---- WMF ---------------------------------------------------------------------------------------

def wrec(fn, params=b''):
    if len(params) % 2:
        params += b'\0'
    return struct.pack('<IH', 3 + len(params) // 2, fn) + params


def wmf_bytes(records, box=(0, 0, W, H), inch=96, placeable=True, objects=4):
    body = b''.join(records) + wrec(0)
    maxrec = max(struct.unpack_from('<I', r)[0] for r in records + [wrec(0)])
    header = struct.pack('<HHHIHIH', 1, 9, 0x300, (18 + len(body)) // 2, objects, maxrec, 0)
    if not placeable:
        return header + body
    pl = struct.pack('<IHhhhhHI', 0x9AC6CDD7, 0, *box, inch, 0)
    check = 0
    for (w,) in struct.iter_unpack('<H', pl):
        check ^= w
    return pl + struct.pack('<H', check) + header + body


def wmf_steps(steps, scale=1):
    """Records for the steps; objects: slot 0 pen, slot 1 brush, re-created per shape."""
    r = []

    def pen(colour, width):
        if colour is None:
            return wrec(0x02FA, struct.pack('<HhhI', 5, 0, 0, 0))
        return wrec(0x02FA, struct.pack('<HhhI', 0, width * scale if width > 1 else 0, 0, cref(colour)))

    def brush(colour, style=0, hatch=0):
        if colour is None:
            return wrec(0x02FC, struct.pack('<HIH', 1, 0, 0))
        return wrec(0x02FC, struct.pack('<HIH', style, cref(colour), hatch))

    def use(p, b):
        return [p, b, wrec(0x012D, struct.pack('<H', 0)), wrec(0x012D, struct.pack('<H', 1))]

    def drop():
        return [wrec(0x01F0, struct.pack('<H', 0)), wrec(0x01F0, struct.pack('<H', 1))]

    S = lambda v: v * scale
    for s in steps:
        if s[0] in ('rect', 'ellipse'):
            _, l, t, rr, b, br, pn, pw = s
            r += use(pen(pn, pw), brush(br))
            r.append(wrec(0x041B if s[0] == 'rect' else 0x0418, struct.pack('<4h', S(b), S(rr), S(t), S(l))))
            r += drop()
        elif s[0] == 'poly':
            _, pts, br, winding = s
            r += use(pen(None, 0), brush(br))
            r.append(wrec(0x0106, struct.pack('<H', 2 if winding else 1)))
            r.append(wrec(0x0324, struct.pack('<h', len(pts)) + b''.join(struct.pack('<hh', S(x), S(y)) for x, y in pts)))
            r += drop()
        elif s[0] == 'hatch':
            _, l, t, rr, b, colour = s
            r.append(wrec(0x0102, struct.pack('<H', 1)))  # transparent
            r += use(pen(None, 0), brush(colour, 2, 4))
            r.append(wrec(0x041B, struct.pack('<4h', S(b), S(rr), S(t), S(l))))
            r += drop()
        elif s[0] == 'hline':
            _, x0, x1, y, colour = s
            r += use(pen(colour, 1), brush(None))
            r.append(wrec(0x0214, struct.pack('<hh', S(y), S(x0))))
            r.append(wrec(0x0213, struct.pack('<hh', S(y), S(x1))))
            r += drop()
        elif s[0] == 'dib':
            _, x, y, w, h = s
            hdr, bits = dib24()
            r.append(wrec(0x0F43, struct.pack('<IH8h', 0x00CC0020, 0, DIB_H, DIB_W, 0, 0, S(h), S(w), S(y), S(x))
                          + hdr + bits))
    return r


# ---- EMF ---------------------------------------------------------------------------------------

def erec(t, params=b''):
    params += b'\0' * (-len(params) % 4)
    return struct.pack('<II', t, 8 + len(params)) + params


def emf_bytes(records, size=(W, H), handles=3):
    # 96 dpi reference device: 960 x 960 pixels on 254 x 254 millimetres.
    fr = (size[0] * 2540 // 96, size[1] * 2540 // 96)
    eof = erec(14, struct.pack('<III', 0, 16, 20))
    body = b''.join(records) + eof
    n = 88 + len(body)
    hdr = struct.pack('<II4i4iIIIIHHIIIiiii', 1, 88, 0, 0, size[0] - 1, size[1] - 1, 0, 0,
                      fr[0], fr[1], 0x464D4520, 0x10000, n, len(records) + 2, handles, 0, 0, 0, 0, 960, 960,
                      254, 254)
    return hdr + body


def emf_steps(steps, scale=1):
    r = []
    if scale != 1:
        r.append(erec(17, struct.pack('<I', 8)))  # anisotropic
        r.append(erec(9, struct.pack('<ii', W * scale, H * scale)))
        r.append(erec(11, struct.pack('<ii', W, H)))

    def use(pn, pw, br, style=0, hatch=0):
        out = []
        if pn is None:
            out.append(erec(37, struct.pack('<I', 0x80000008)))
        else:
            out.append(erec(38, struct.pack('<IIiiI', 1, 0, pw * scale if pw > 1 else 0, 0, cref(pn))))
            out.append(erec(37, struct.pack('<I', 1)))
        if br is None:
            out.append(erec(37, struct.pack('<I', 0x80000005)))
        else:
            out.append(erec(39, struct.pack('<IIII', 2, style, cref(br), hatch)))
            out.append(erec(37, struct.pack('<I', 2)))
        return out

    S = lambda v: v * scale
    for s in steps:
        if s[0] in ('rect', 'ellipse'):
            _, l, t, rr, b, br, pn, pw = s
            r += use(pn, pw, br)
            r.append(erec(43 if s[0] == 'rect' else 42, struct.pack('<4i', S(l), S(t), S(rr), S(b))))
        elif s[0] == 'poly':
            _, pts, br, winding = s
            r += use(None, 0, br)
            r.append(erec(19, struct.pack('<I', 2 if winding else 1)))
            r.append(erec(3, struct.pack('<4iI', 0, 0, 0, 0, len(pts)) +
                          b''.join(struct.pack('<ii', S(x), S(y)) for x, y in pts)))
        elif s[0] == 'hatch':
            _, l, t, rr, b, colour = s
            r.append(erec(18, struct.pack('<I', 1)))
            r += use(None, 0, colour, 2, 4)
            r.append(erec(43, struct.pack('<4i', S(l), S(t), S(rr), S(b))))
        elif s[0] == 'hline':
            _, x0, x1, y, colour = s
            r += use(colour, 1, None)
            r.append(erec(27, struct.pack('<ii', S(x0), S(y))))
            r.append(erec(54, struct.pack('<ii', S(x1), S(y))))
        elif s[0] == 'dib':
            _, x, y, w, h = s
            hdr, bits = dib24()
            fixed = (struct.pack('<4i6i', 0, 0, 0, 0, S(x), S(y), 0, 0, DIB_W, DIB_H) +
                     struct.pack('<4I', 80, 40, 120, len(bits)) + struct.pack('<II', 0, 0x00CC0020) +
                     struct.pack('<ii', S(w), S(h)))
            r.append(erec(81, fixed + hdr + bits))
    return r


def text_pictures(d):
    # A line of text at (10, 10), 24 pixels high, black on a transparent background.
    face = b'DejaVu Sans'.ljust(32, b'\0')
    font = struct.pack('<hhhhhBBBBBBBB', -24, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 4, 0) + face
    text = b'Hello'
    recs = [wrec(0x02FB, font), wrec(0x012D, struct.pack('<H', 0)), wrec(0x0102, struct.pack('<H', 1)),
            wrec(0x0209, struct.pack('<I', 0)),
            wrec(0x0521, struct.pack('<h', len(text)) + text + b'\0' * (len(text) % 2) + struct.pack('<hh', 10, 10))]
    open(os.path.join(d, 'text.wmf'), 'wb').write(wmf_bytes(recs, objects=1))
    wface = 'DejaVu Sans'.encode('utf-16-le').ljust(64, b'\0')
    lf = struct.pack('<iiiiiBBBBBBBB', -24, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 4, 0) + wface
    s = 'Hello'.encode('utf-16-le')
    emr_text = struct.pack('<4iIff', 0, 0, 0, 0, 1, 1.0, 1.0) + struct.pack('<iiIIIiiiiI', 10, 10, 5, 76, 0, 0, 0, 0,
                                                                         0, 0) + s
    recs = [erec(82, struct.pack('<I', 1) + lf), erec(37, struct.pack('<I', 1)), erec(18, struct.pack('<I', 1)),
            erec(24, struct.pack('<I', 0)), erec(84, emr_text)]
    open(os.path.join(d, 'text.emf'), 'wb').write(emf_bytes(recs, handles=2))


def pie_picture(d):
    # A pie of the box (20, 8, 100, 88) from 0 to 90 degrees: the upper right quarter.
    recs = [wrec(0x02FC, struct.pack('<HIH', 0, cref(BLUE), 0)), wrec(0x012D, struct.pack('<H', 0)),
            wrec(0x081A, struct.pack('<8h', 8, 60, 48, 100, 88, 100, 8, 20))]
    open(os.path.join(d, 'pie.wmf'), 'wb').write(wmf_bytes(recs, objects=1))
    recs = [erec(39, struct.pack('<IIII', 1, 0, cref(BLUE), 0)), erec(37, struct.pack('<I', 1)),
            erec(47, struct.pack('<8i', 20, 8, 100, 88, 100, 48, 60, 8))]
    open(os.path.join(d, 'pie.emf'), 'wb').write(emf_bytes(recs, handles=2))


def size_pictures(d):
    # Sizes only: a 400 x 200 WMF and EMF, a 3000 x 1500 WMF, and a 32000 x 100 WMF whose
    # right half is red (the merge cap).
    fill = [wrec(0x02FA, struct.pack('<HhhI', 5, 0, 0, 0)), wrec(0x012D, struct.pack('<H', 0)),
            wrec(0x02FC, struct.pack('<HIH', 0, cref(RED), 0)), wrec(0x012D, struct.pack('<H', 1))]
    efill = [erec(37, struct.pack('<I', 0x80000008)), erec(39, struct.pack('<IIII', 1, 0, cref(RED), 0)),
             erec(37, struct.pack('<I', 1))]
    open(os.path.join(d, 's400.wmf'), 'wb').write(
        wmf_bytes(fill + [wrec(0x041B, struct.pack('<4h', 200, 400, 0, 0))], box=(0, 0, 400, 200), objects=2))
    open(os.path.join(d, 's400.emf'), 'wb').write(
        emf_bytes(efill + [erec(43, struct.pack('<4i', 0, 0, 400, 200))], size=(400, 200)))
    open(os.path.join(d, 's3000.wmf'), 'wb').write(
        wmf_bytes(fill + [wrec(0x041B, struct.pack('<4h', 1500, 3000, 0, 0))], box=(0, 0, 3000, 1500), objects=2))
    open(os.path.join(d, 'wide.wmf'), 'wb').write(
        wmf_bytes(fill + [wrec(0x041B, struct.pack('<4h', 100, 32000, 0, 16000))], box=(0, 0, 32000, 100),
                  objects=2))
    # A 20 x 20 picture painted red all over, and one without placeable header (its size
    # from the window extent, 50 x 30).
    open(os.path.join(d, 'full20.wmf'), 'wb').write(
        wmf_bytes(fill + [wrec(0x041B, struct.pack('<4h', 20, 20, 0, 0))], box=(0, 0, 20, 20), objects=2))
    plain = [wrec(0x020B, struct.pack('<hh', 0, 0)), wrec(0x020C, struct.pack('<hh', 30, 50))] + fill + [
        wrec(0x041B, struct.pack('<4h', 30, 50, 0, 0))]
    open(os.path.join(d, 'plain.wmf'), 'wb').write(wmf_bytes(plain, placeable=False, objects=2))


def write(d):
    cases = []
    for kind in ('shapes', 'star_alt', 'star_wind', 'key'):
        steps = picture(kind)
        img, care = model(steps)
        open(os.path.join(d, kind + '.wmf'), 'wb').write(wmf_bytes(wmf_steps(steps)))
        open(os.path.join(d, kind + '.emf'), 'wb').write(emf_bytes(emf_steps(steps)))
        # The same pictures in logical units ten times the pixels (WMF window, EMF
        # anisotropic mapping).
        open(os.path.join(d, kind + '_x10.wmf'), 'wb').write(
            wmf_bytes(wmf_steps(steps, 10), box=(0, 0, W * 10, H * 10), inch=960))
        open(os.path.join(d, kind + '_x10.emf'), 'wb').write(emf_bytes(emf_steps(steps, 10)))
        open(os.path.join(d, kind + '.model'), 'wb').write(img.tobytes())
        open(os.path.join(d, kind + '.care'), 'wb').write(care.tobytes())
        cases.append('%s %d %d' % (kind, W, H))
    text_pictures(d)
    pie_picture(d)
    size_pictures(d)
    open(os.path.join(d, 'cases.txt'), 'w').write('\n'.join(cases) + '\n')


def wmf2gd(d, name):
    out = os.path.join(d, name + '.gd.png')
    subprocess.run(['/usr/bin/wmf2gd', '-o', out, os.path.join(d, name + '.wmf')], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    img = np.asarray(Image.open(out).convert('RGB'))
    print('size', img.shape[1], img.shape[0])
    for line in open(os.path.join(d, name + '.probes')):
        x, y = map(int, line.split())
        r, g, b = img[y, x]
        print(x, y, r, g, b)


if __name__ == '__main__':
    if sys.argv[1] == 'write':
        write(sys.argv[2])
    elif sys.argv[1] == 'wmf2gd':
        wmf2gd(sys.argv[2], sys.argv[3])
