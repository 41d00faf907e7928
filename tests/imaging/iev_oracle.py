#!/usr/bin/python3
"""Object streams (.iev) read and written from the layout tables with struct and zlib alone.

  iev_oracle.py read FILE [PNGDIR]  -> one line per object read from FILE (any version);
                                       embedded PNGs are saved to PNGDIR for pngcheck
  iev_oracle.py all FILE            -> a layers-and-objects file: its offset, the layers part's
                                       count and end, then one line per object of its objects part
  iev_oracle.py write VERSION FILE  -> writes a stream of that version holding one object of
                                       each kind (and a group), prints the objects a reader
                                       must find, in the same form as "read"

The line form (shared with the C++ test): fields joined by single blanks, texts as UTF-16
code units in hex, fonts as face/height/weight/italic, doubles with %.17g, bitmaps as
width x height and two weighted sums (colour, alpha).
"""
import io
import struct
import sys
import zlib

from PIL import Image

UNSET = -1000000


def g(x):
    return '%.17g' % x


def text_hex(s):
    return 'T' + ''.join('%04x' % ord(c) for c in s)


def font_str(f):
    if f is None:
        return 'F-'
    return 'F%s/%d/%d/%d' % (f['face'], f['height'], f['weight'], f['italic'])


def bitmap_str(img):
    if img is None:
        return 'B-'
    rgba = img.convert('RGBA')
    w, h = rgba.size
    px = rgba.load()
    cs = asum = 0
    for y in range(h):
        for x in range(w):
            r, gg, b, a = px[x, y]
            k = y * w + x + 1
            cs = (cs + k * (r + 2 * gg + 3 * b)) % (1 << 32)
            asum = (asum + k * a) % (1 << 32)
    has_alpha = img.mode in ('RGBA', 'LA') or 'A' in img.getbands()
    return 'B%dx%d/%d/%s' % (w, h, cs, str(asum) if has_alpha else '-')


class Reader:
    def __init__(self, data):
        self.d = data
        self.p = 0

    def take(self, n):
        if n < 0 or self.p + n > len(self.d):
            raise ValueError('short')
        b = self.d[self.p:self.p + n]
        self.p += n
        return b

    def u8(self):
        return self.take(1)[0]

    def i32(self):
        return struct.unpack('<i', self.take(4))[0]

    def f64(self):
        return struct.unpack('<d', self.take(8))[0]


def read_text(r, v):
    n = r.i32()
    if v >= 0x55:
        return r.take(2 * n).decode('utf-16-le')
    return r.take(n).decode('cp1252')


def read_font(r, v):
    if r.u8() == 0:
        return None
    if v >= 0x55:
        b = r.take(92)
        face = b[28:92].decode('utf-16-le').split('\0')[0]
    else:
        b = r.take(60)
        face = b[28:60].split(b'\0')[0].decode('cp1252')
    height, _w, _esc, _ori, weight = struct.unpack('<5i', b[:20])
    return {'face': face, 'height': height, 'weight': weight, 'italic': b[20]}


def read_char_format(b):
    # refcount, name (length byte + 255 cp1252 bytes), height, style + 3 spare, colour,
    # brush colour, brush style, alignment, 2 spare.
    refcount, = struct.unpack_from('<i', b, 0)
    name = b[5:5 + b[4]].decode('cp1252')
    height, = struct.unpack_from('<i', b, 260)
    color, brush = struct.unpack_from('<II', b, 268)
    return '%d/%s/%d/%d/%d/%d/%d/%d' % (refcount, name.encode('utf-8').hex(), height, b[264], color, brush,
                                        b[276], b[277])


def char_format(refcount, name, height, style, color, brush, bstyle, align):
    b = bytearray(280)
    n = name.encode('cp1252')
    struct.pack_into('<i', b, 0, refcount)
    b[4] = len(n)
    b[5:5 + len(n)] = n
    struct.pack_into('<i', b, 260, height)
    b[264] = style
    struct.pack_into('<II', b, 268, color, brush)
    b[276] = bstyle
    b[277] = align
    return bytes(b)


def default_font(height):
    # A bare store's template has no font: the default is an empty record named Arial.
    return {'face': 'Arial', 'height': height, 'weight': 0, 'italic': 0}


def read_record(r, v, bitmaps, out):
    f = []
    if v >= 0x3C:
        r.i32()
    x1, y1, x2, y2 = struct.unpack('<4i', r.take(16))
    kind = r.u8()
    aspect = r.u8() if v >= 0x4D else 0
    blend = r.u8() if v >= 0x52 else 0
    layer = r.i32() if v >= 0x53 else 0
    sh = [0, 3.0, 2, 2, 100, 0, 0, 0]
    if v >= 0x3D:
        sh[0] = r.u8()
        sh[1] = r.f64()
        sh[2] = r.i32()
        sh[3] = r.i32()
    if v >= 0x4F:
        sh[4] = r.i32()
        sh[5], sh[6], sh[7] = r.u8(), r.u8(), r.u8()
    name = r.take(r.i32()).decode('latin-1')
    oid = r.i32()
    pen = r.i32() & 0xFFFFFFFF
    pstyle = r.u8()
    pwidth = r.i32()
    brush = r.i32() & 0xFFFFFFFF
    bstyle = r.u8()
    style = r.u8()
    transp = r.i32() if v >= 0x3D else 255
    boxhl = r.u8() if v >= 0x40 else 0
    fq = r.u8() if v >= 0x51 else 0
    ud = r.take(r.i32()) if v >= 0x49 else b''
    members = r.i32() if kind == 0 else 0
    if kind in (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12):
        # Boxes of every kind but lines, rulers, polylines and line labels are ordered.
        if kind not in (1, 7, 8, 11):
            x1, x2 = min(x1, x2), max(x1, x2)
            y1, y2 = min(y1, y2), max(y1, y2)
    f += [kind, x1, y1, x2, y2, aspect, blend, layer, sh[0], g(sh[1]), sh[2], sh[3], sh[4],
          '%d,%d,%d' % (sh[5], sh[6], sh[7]), 'N' + name.encode('latin-1').hex(), oid, pen, pstyle,
          pwidth, brush, bstyle, style, transp, boxhl, fq, 'U' + ud.hex()]
    if kind == 11:
        lbc = r.i32() & 0xFFFFFFFF
        lbs, lpos = r.u8(), r.u8()
        lb = r.u8() if v >= 0x50 else 0
        f += [lbc, lbs, lpos, lb]
    if kind in (1, 11):
        bs, es = r.u8(), r.u8()
        sw, shh = r.i32(), r.i32()
        f += [bs, es, sw, shh]
    if kind == 4:
        f += [g(r.f64()), g(r.f64())]
    if kind == 5:
        idx = r.i32()
        bb = r.u8() if v >= 0x42 else 0
        t = read_text(r, v) if v >= 0x46 else ''
        f += [bitmap_str(bitmaps[idx] if idx >= 0 else None), bb, text_hex(t)]
    if kind in (6, 11, 12):
        ta = r.u8() if v >= 0x34 else 0
        tas = r.u8() if v >= 0x39 else 0
        t = read_text(r, v)
        fo = read_font(r, v)
        curve, rot = [], -10
        if v >= 0x3F:
            n = r.i32()
            if n > 0:
                curve = [struct.unpack('<2d', r.take(16)) for _ in range(n)]
                rot = r.i32()
        mt = r.u8() if v >= 0x54 else 0
        f += [ta, tas, text_hex(t), font_str(fo), 'C' + ';'.join('%s,%s' % (g(a), g(b)) for a, b in curve), rot, mt]
    if kind == 10:
        t = read_text(r, v)
        fo = read_font(r, v)
        refs = list(struct.unpack('<%di' % len(t), r.take(4 * len(t)))) if v < 0x43 or r.u8() else []
        formats = [read_char_format(r.take(280)) for _ in range(r.i32())]
        if not formats:
            refs = []  # references without formats: the memo draws in its own font
        if not refs:
            formats = []
        fl, tas = r.u8(), r.u8()
        ls = r.i32()
        mbc = r.i32() & 0xFFFFFFFF
        mbs, ta = r.u8(), r.u8()
        mfh = r.i32()
        mhb = r.u8() if v >= 0x49 else 0
        f += [text_hex(t), font_str(fo), fl, tas, ls, mbc, mbs, ta, mfh, mhb]
        if mhb:
            idx = r.i32()
            bb = r.u8() if v >= 0x42 else 0
            f += [bitmap_str(bitmaps[idx] if idx >= 0 else None), bb]
        m = struct.unpack('<4d', r.take(32)) if v >= 0x48 else (0, 0, 0, 0)
        f += [g(x) for x in m]
        f += [r.u8() if v >= 0x4C else 0]
        f += ['R' + ','.join(str(x) for x in refs), 'M' + ';'.join(formats)]
    te = r.u8() if v >= 0x4A else 1
    f += [te]
    if kind == 7:
        unit, rt = (r.u8(), r.u8()) if v >= 0x35 else (0, 0)
        fo = read_font(r, v) if v >= 0x41 else default_font(12)
        f += [unit, rt, font_str(fo)]
    if kind == 8:
        if v >= 0x38:
            n = r.i32()
            pts = [struct.unpack('<2i', r.take(8)) for _ in range(n)]
            base = struct.unpack('<4i', r.take(16))
            closed = r.u8() if v >= 0x3B else 0
        else:
            pts, base, closed = [], (0, 0, 0, 0), 0
        f += ['P' + ';'.join('%d,%d' % p for p in pts), '%d,%d,%d,%d' % base, closed]
    if kind == 9:
        pts = [struct.unpack('<2i', r.take(8)) for _ in range(3)] if v >= 0x3A else [(UNSET, UNSET)] * 3
        fo = read_font(r, v) if v >= 0x4B else default_font(10)
        f += ['A' + ';'.join('%d,%d' % p for p in pts), font_str(fo)]
    if kind == 12 and v >= 0x4E:
        if r.u8():
            raise ValueError('extended objects carry data this reader cannot size')
    if kind == 0:
        for _ in range(members):
            read_record(r, v, bitmaps, out)
        return
    out.append(' '.join(str(x) for x in f))


def png_length(d, p):
    q = p + 8
    while True:
        n, t = struct.unpack('>I4s', d[q:q + 8])
        q += 12 + n
        if t == b'IEND':
            return q - p


def read_stream(data, pngdir=None):
    assert data[:3] == b'IEV', 'magic'
    v = data[3]
    assert 0x31 <= v <= 0x55, 'version'
    total = struct.unpack('<i', data[4:8])[0]
    r = Reader(data)
    r.p = 8
    scale = r.i32() if v == 0x31 else r.f64()
    n = r.i32()
    bitmaps = []
    for i in range(n):
        uses = r.i32()
        if uses <= 0:
            bitmaps.append(None)
            continue
        if v >= 0x33:
            ln = png_length(data, r.p)
            raw = r.take(ln)
            if pngdir:
                with open('%s/bitmap%d.png' % (pngdir, i), 'wb') as fh:
                    fh.write(raw)
        else:
            ln = struct.unpack('<I', data[r.p + 2:r.p + 6])[0]
            raw = r.take(ln)
        img = Image.open(io.BytesIO(raw))
        img.load()
        if 0x37 <= v <= 0x3C:
            plane = zlib.decompress(r.take(r.i32()))
            w, h = img.size
            rl = (w + 3) // 4 * 4
            rows = [plane[rl * k:rl * k + w] for k in range(h)][::-1]
            alpha = Image.frombytes('L', (w, h), b''.join(rows))
            img = img.convert('RGB')
            img.putalpha(alpha)
        bitmaps.append(img)
    d = zlib.decompressobj()
    part = d.decompress(data[r.p:])
    assert d.eof, 'object part not complete'
    consumed = len(data) - r.p - len(d.unused_data)
    o = Reader(part)
    count = o.i32()
    out = []
    for _ in range(count):
        read_record(o, v, bitmaps, out)
    assert o.p == len(part), 'records do not fill the object part'
    return v, total, r.p + consumed, scale, out


# ---- writer of older versions

class W:
    def __init__(self):
        self.b = bytearray()

    def u8(self, x):
        self.b += struct.pack('<B', x)

    def i32(self, x):
        self.b += struct.pack('<i', x)

    def f64(self, x):
        self.b += struct.pack('<d', x)

    def raw(self, x):
        self.b += x


def w_text(w, v, s):
    if v >= 0x55:
        e = s.encode('utf-16-le')
        w.i32(len(e) // 2)
    else:
        e = s.encode('cp1252')
        w.i32(len(e))
    w.raw(e)


def w_font(w, v, face, height, weight, italic):
    w.u8(1)
    head = struct.pack('<5i8B', height, 0, 0, 0, weight, italic, 0, 0, 0, 0, 0, 0, 0)
    if v >= 0x55:
        w.raw(head + face.encode('utf-16-le').ljust(64, b'\0'))
    else:
        w.raw(head + face.encode('cp1252').ljust(32, b'\0'))


def make_bitmap(alpha):
    img = Image.new('RGBA' if alpha else 'RGB', (5, 3))
    px = img.load()
    for y in range(3):
        for x in range(5):
            c = (x * 50, y * 80, 200 - x * 20)
            px[x, y] = c + ((x * 60 + y * 7) % 256,) if alpha else c
    return img


def write_stream(v, path):
    expect = []
    bm = make_bitmap(v >= 0x37)
    w = W()
    w.raw(b'IEV' + bytes([v]))
    w.i32(0)
    if v == 0x31:
        w.i32(3)
        scale = 3.0
    else:
        w.f64(2.5)
        scale = 2.5
    w.i32(2)
    w.i32(0)  # an entry only the template used: no image
    w.i32(1)
    buf = io.BytesIO()
    if v < 0x33:
        bm.convert('RGB').save(buf, 'BMP')
        shown = Image.open(io.BytesIO(buf.getvalue()))
    elif v < 0x3D:
        bm.convert('RGB').save(buf, 'PNG')
        shown = bm if v >= 0x37 else bm.convert('RGB')
    else:
        bm.save(buf, 'PNG')
        shown = bm
    w.raw(buf.getvalue())
    if 0x37 <= v <= 0x3C:
        a = bm.getchannel('A').tobytes()
        rl = 8
        rows = [a[5 * k:5 * k + 5].ljust(rl, b'\0') for k in range(3)][::-1]
        z = zlib.compress(b''.join(rows))
        w.i32(len(z))
        w.raw(z)

    o = W()
    recs = []

    def common(kind, box, name, extra_members=None):
        r = W()
        if v >= 0x3C:
            r.i32(77)
        for c in box:
            r.i32(c)
        r.u8(kind)
        if v >= 0x4D:
            r.u8(1)
        if v >= 0x52:
            r.u8(3)
        if v >= 0x53:
            r.i32(1)
        if v >= 0x3D:
            r.u8(1)
            r.f64(4.5)
            r.i32(3)
            r.i32(-2)
        if v >= 0x4F:
            r.i32(60)
            r.raw(bytes([10, 20, 30]))
        nm = name.encode('latin-1')
        r.i32(len(nm))
        r.raw(nm)
        r.i32(kind * 10)
        r.i32(0x0000FF)
        r.u8(2)
        r.i32(kind + 1)
        r.i32(0x00FF00)
        r.u8(0)
        r.u8(0x0B)
        if v >= 0x3D:
            r.i32(200)
        if v >= 0x40:
            r.u8(1)
        if v >= 0x51:
            r.u8(5)
        if v >= 0x49:
            r.i32(3)
            r.raw(b'\x01\x02\x03')
        if extra_members is not None:
            r.i32(extra_members)
        return r

    def finish(r, kind):
        if kind == 7:
            if v >= 0x35:
                r.u8(3)
                r.u8(1)
            if v >= 0x41:
                w_font(r, v, 'Courier', 15, 400, 0)
        if kind == 8 and v >= 0x38:
            r.i32(3)
            for p in ((0, 0), (10, 5), (4, 9)):
                r.i32(p[0])
                r.i32(p[1])
            for c in (0, 0, 10, 9):
                r.i32(c)
            if v >= 0x3B:
                r.u8(1)
        if kind == 9:
            if v >= 0x3A:
                for p in ((1, 2), (30, 40), (50, 6)):
                    r.i32(p[0])
                    r.i32(p[1])
            if v >= 0x4B:
                w_font(r, v, 'Serif', 11, 700, 1)
        if kind == 12 and v >= 0x4E:
            r.u8(0)

    text = 'Grö\u00dfe \u20ac1'
    for kind in range(1, 13):
        box = (40, 30, 10 + kind, 5) if kind not in (8,) else (0, 0, 10, 9)
        r = common(kind, box, 'obj%d' % kind)
        if kind == 11:
            r.i32(0x112233)
            r.u8(2)
            r.u8(0)
            if v >= 0x50:
                r.u8(3)
        if kind in (1, 11):
            r.u8(1)
            r.u8(2)
            r.i32(7)
            r.i32(9)
        if kind == 4:
            r.f64(0.25)
            r.f64(3.5)
        if kind == 5:
            r.i32(1)
            if v >= 0x42:
                r.u8(1)
            if v >= 0x46:
                w_text(r, v, text)
        if kind in (6, 11, 12):
            if v >= 0x34:
                r.u8(2)
            if v >= 0x39:
                r.u8(1)
            w_text(r, v, text)
            w_font(r, v, 'DejaVu Sans', -13, 700, 1)
            if v >= 0x3F:
                if kind == 6:
                    r.i32(2)
                    r.f64(0.5)
                    r.f64(-1.25)
                    r.f64(0.75)
                    r.f64(2.0)
                    r.i32(35)
                else:
                    r.i32(0)
            if v >= 0x54:
                r.u8(1)
        if kind == 10:
            w_text(r, v, 'ab')
            w_font(r, v, 'Mono', 9, 400, 0)
            if v >= 0x43:
                r.u8(1)
            r.i32(1)
            r.i32(0)
            r.i32(2)
            r.raw(char_format(1, 'Mono', -12, 5, 0x112233, 0x445566, 1, 2))
            r.raw(char_format(1, 'S\xe9rif', 20, 0, 0xFF, 0xFFFFFF, 0, 3))
            r.u8(0)
            r.u8(1)
            r.i32(4)
            r.i32(0x445566)
            r.u8(1)
            r.u8(3)
            r.i32(50)
            if v >= 0x49:
                r.u8(1)
                r.i32(1)
                if v >= 0x42:
                    r.u8(0)
            if v >= 0x48:
                for m in (1.5, 2.5, 3.5, 4.5):
                    r.f64(m)
            if v >= 0x4C:
                r.u8(6)
        if v >= 0x4A:
            r.u8(0)
        finish(r, kind)
        recs.append(r)
    # A group of two lines: its members load as objects of their own.
    grp = common(0, (0, 0, 0, 0), 'group', extra_members=2)
    if v >= 0x4A:
        grp.u8(1)
    for k in range(2):
        m = common(1, (k, k, 100 + k, 50), 'member%d' % k)
        m.u8(0)
        m.u8(0)
        m.i32(10)
        m.i32(20)
        if v >= 0x4A:
            m.u8(1)
        grp.raw(bytes(m.b))
    recs.append(grp)
    o.i32(len(recs))
    for r in recs:
        o.raw(bytes(r.b))
    w.raw(zlib.compress(bytes(o.b)))
    struct.pack_into('<i', w.b, 4, len(w.b))
    with open(path, 'wb') as fh:
        fh.write(w.b)
    _, _, _, sc, out = read_stream(bytes(w.b))
    assert sc == scale
    return out


LAYER_DESCRIPTOR = '<BBidiiBBBdBBBiiBB'


def read_all(data):
    """A layers-and-objects file: int32 absolute offset of the objects part, the layers
    stream (version 7 descriptors) right after it, the objects stream at the offset. The
    layers part ends where its last image ends; the objects part must start there."""
    off = struct.unpack_from('<i', data, 0)[0]
    assert data[4:17] == b'IMAGINGLAYERS', 'layers tag'
    version, fmt, count = struct.unpack_from('<iii', data, 17)
    assert version == 7, 'layers version'
    p = 29
    end = p
    sizes = []
    for _ in range(count):
        f = struct.unpack_from(LAYER_DESCRIPTOR, data, p)
        p += struct.calcsize(LAYER_DESCRIPTOR)
        nl = struct.unpack_from('<i', data, p)[0]
        p += 4 + nl
        ul = struct.unpack_from('<i', data, p)[0]
        p += 4 + ul + 3
        img = struct.unpack_from('<q', data, p)[0]
        p += 8
        end = max(end, p)
        if fmt in (-1, -2):
            n = struct.unpack_from('<i', data, img)[0]
            raw = data[img + 4:img + 4 + n]
            assert len(raw) == n, 'image bytes'
            if fmt == -1:
                raw = zlib.decompress(raw)
            assert raw[:12] == b'TIEBITMAPRAW', 'raw image'
            pal = struct.unpack_from('<i', raw, 16)[0]
            w, h = struct.unpack_from('<ii', raw, 20 + 3 * pal)
            end = max(end, img + 4 + n)
        else:
            im = Image.open(io.BytesIO(data[img:]))
            w, h = im.size
            end = max(end, img + (data.index(b'IEND', img) + 8 - img if fmt == 8 else 0))
        sizes.append('%dx%d@%d,%d' % (w, h, f[4], f[5]))
    assert off == end, 'objects part at %d, layers end at %d' % (off, end)
    v, total, oend, scale, objs = read_stream(data[off:])
    assert total == len(data) - off, 'objects part length'
    assert oend == total, 'objects part not read to its end'
    return off, fmt, sizes, v, scale, objs


def main():
    if sys.argv[1] == 'all':
        off, fmt, sizes, v, scale, objs = read_all(open(sys.argv[2], 'rb').read())
        print('offset %d format %d layers %s version %d scale %s' % (off, fmt, ' '.join(sizes), v, g(scale)))
        for line in objs:
            print(line)
        return
    if sys.argv[1] == 'read':
        data = open(sys.argv[2], 'rb').read()
        v, total, end, scale, out = read_stream(data, sys.argv[3] if len(sys.argv) > 3 else None)
        print('version %d total %d end %d scale %s' % (v, total, end, g(scale)))
        for line in out:
            print(line)
    elif sys.argv[1] == 'write':
        for line in write_stream(int(sys.argv[2], 0), sys.argv[3]):
            print(line)


if __name__ == '__main__':
    main()
