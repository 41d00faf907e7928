#!/usr/bin/python3
"""Fixtures and independent readings for the icon, cursor, PCX and BMP reader tests.

raster_oracle.py KIND DIR writes the fixtures of KIND into DIR and, for each NAME.EXT, NAME.rgba:
the pixels an independent reader gives (R, G, B, A bytes, top row first) and NAME.size ("W H").

ico  Icons and cursors of 1 bit with a coloured table and with a (white, black) table, with a
     transparent block in the AND mask (built here with struct), PIL's 32-bit icon whose
     directory says 16 x 32 over a 16 x 16 image, and PIL's icon turned into a cursor. Readings: python3-pil (cursors: PIL reads no AND mask, so alpha is 255).
pcx  16-colour EGA files: 4 planes of 1 bit, run-length coded and raw, versions 5 and 2, an
     odd width. Reading: netpbm's pcxtoppm (Debian's imaging library misreads the planes; the
     raw file, which pcxtoppm does not read, holds the pixels of the run-length coded one).
bmp  Bit fields with an alpha mask in a 124-byte header: ImageMagick's ARGB4444 and a 32-bit
     10-10-10-2 file built here. Reading: the samples of the file, each field repeated to 8
     bits (ImageMagick scales 4 bits to 0..240 and PIL refuses both layouts).
bmpmore  ImageMagick's RGBA files with V4 and V5 headers (one of them wholly transparent),
     PIL's device-independent bitmaps without a file header (8 and 24 bits), PIL's 8-bit
     file whose pixel offset is moved back to the start of its colour table, and PIL's
     files of 1, 8 and 24 bits cut by their last byte, so that their last row lacks (some
     of) its padding. Reading: python3-pil (of the file before the move, for the moved one).
icomask  Icons of 24, 8 and 4 bits whose AND mask makes a block and a row transparent, built
     here. Reading: python3-pil.
pcxplanes  netpbm's ppmtopcx files of 2 and 3 planes of 1 bit (4 and 8 colours, odd widths).
     Reading: netpbm's pcxtoppm.
"""
import io
import os
import struct
import subprocess
import sys
import warnings

import numpy as np
from PIL import Image

warnings.simplefilter('ignore')  # PIL's note on a directory that disagrees with the image


def save_reading(d, name, rgba):
    rgba = np.asarray(rgba, dtype=np.uint8)
    with open(os.path.join(d, name + '.rgba'), 'wb') as f:
        f.write(rgba.tobytes())
    with open(os.path.join(d, name + '.size'), 'w') as f:
        f.write('%d %d' % (rgba.shape[1], rgba.shape[0]))


def pad(row):
    return row + b'\0' * (-len(row) % 4)


def icon_image(w, h, bits, table, xor_rows, and_rows):
    info = struct.pack('<IiiHHIIiiII', 40, w, 2 * h, 1, bits, 0, 0, 0, 0, 0, 0)
    tab = b''.join(bytes((c & 255, (c >> 8) & 255, c >> 16, 0)) for c in table)
    return info + tab + b''.join(pad(r) for r in xor_rows) + b''.join(pad(r) for r in and_rows)


def icon_file(entries, kind):
    out = struct.pack('<HHH', 0, kind, len(entries))
    off = 6 + 16 * len(entries)
    for w, h, colors, f1, f2, data in entries:
        out += struct.pack('<BBBBHHII', w & 255, h & 255, colors, 0, f1, f2, len(data), off)
        off += len(data)
    return out + b''.join(e[-1] for e in entries)


def make_ico(d):
    n = 16
    y, x = np.mgrid[0:n, 0:n]
    bits = ((x + 2 * y) % 3 == 0).astype(np.uint8)
    andm = np.zeros((n, n), np.uint8)
    andm[2:5, 3:9] = 1
    xor_rows = [np.packbits(bits[r]).tobytes() for r in range(n - 1, -1, -1)]
    and_rows = [np.packbits(andm[r]).tobytes() for r in range(n - 1, -1, -1)]
    for name, table in [('colour1', [0x2040C0, 0xF0A010]), ('whiteblack1', [0xFFFFFF, 0x000000])]:
        image = icon_image(n, n, 1, table, xor_rows, and_rows)
        for ext, kind, f1, f2 in [('ico', 1, 1, 1), ('cur', 2, 3, 4)]:
            path = os.path.join(d, '%s.%s' % (name, ext))
            with open(path, 'wb') as f:
                f.write(icon_file([(n, n, 2, f1, f2, image)], kind))
            save_reading(d, '%s_%s' % (name, ext), Image.open(path).convert('RGBA'))
    # PIL's 32-bit icon of a 16 x 16 picture with a transparent block; as it is, with the
    # directory's height byte saying 32 (PIL reads the bitmap header's size), and with type 2
    # and a hot spot (3, 5): a cursor.
    rgba = np.dstack([x * 15, y * 15, (x + y) * 7, np.where(andm, 0, 255)]).astype(np.uint8)
    Image.fromarray(rgba, 'RGBA').save(os.path.join(d, 'src32.ico'), sizes=[(16, 16)], bitmap_format='bmp')
    src = open(os.path.join(d, 'src32.ico'), 'rb').read()
    for name, patch in [('tall.ico', {7: b'\x20'}), ('pil32.cur', {2: b'\x02', 10: struct.pack('<HH', 3, 5)})]:
        data = bytearray(src)
        for at, b in patch.items():
            data[at:at + len(b)] = b
        with open(os.path.join(d, name), 'wb') as f:
            f.write(bytes(data))
        save_reading(d, name.replace('.', '_'), Image.open(os.path.join(d, name)).convert('RGBA'))


def rle(line):
    out = b''
    i = 0
    while i < len(line):
        v = line[i]
        k = 1
        while i + k < len(line) and k < 63 and line[i + k] == v:
            k += 1
        out += bytes([0xC0 | k, v]) if k > 1 or v >= 192 else bytes([v])
        i += k
    return out


def make_pcx(d):
    for name, w, h, version, encoding in [('ega', 37, 9, 5, 1), ('ega_raw', 37, 9, 5, 0), ('ega_v2', 16, 5, 2, 1)]:
        y, x = np.mgrid[0:h, 0:w]
        idx = ((x // 3 + y) % 16).astype(np.uint8)
        pal = [(k * 16, 255 - k * 16, (k * 40) % 256) for k in range(16)]
        bpl = (w + 7) // 8
        bpl += bpl & 1
        head = struct.pack('<BBBBHHHHHH', 10, version, encoding, 1, 0, 0, w - 1, h - 1, 75, 75)
        head += b''.join(bytes(c) for c in pal) + bytes([0, 4]) + struct.pack('<HH', bpl, 1)
        body = b''
        for r in range(h):
            for k in range(4):
                line = np.packbits(((idx[r] >> k) & 1).astype(np.uint8)).tobytes().ljust(bpl, b'\0')
                body += rle(line) if encoding else line
        path = os.path.join(d, name + '.pcx')
        with open(path, 'wb') as f:
            f.write(head.ljust(128, b'\0') + body)
        # pcxtoppm reads no raw (encoding 0) file: the raw one holds the pixels of the first.
        src = os.path.join(d, 'ega.pcx') if encoding == 0 else path
        ppm = subprocess.run(['/usr/bin/pcxtoppm', src], capture_output=True, check=True).stdout
        save_reading(d, name, Image.open(io.BytesIO(ppm)).convert('RGBA'))


def repeat(v, width):
    """A field value of width bits repeated down to 8 bits."""
    r, filled = 0, 0
    while filled < 8:
        r = r << width | v
        filled += width
    return r >> (filled - 8)


def make_bmp(d):
    y, x = np.mgrid[0:13, 0:21]
    rgba = np.dstack([x * 12, y * 19, (x * y * 3) % 256, (x * 7 + y * 11) % 256]).astype(np.uint8)
    Image.fromarray(rgba, 'RGBA').save(os.path.join(d, 'src.png'))
    path = os.path.join(d, 'argb4444.bmp')
    subprocess.run(['/usr/bin/convert', os.path.join(d, 'src.png'), '-define', 'bmp:subtype=ARGB4444', 'BMP:' + path],
                   check=True)
    # The samples of each file, read with the masks of its header.
    def reading(path, bits):
        data = open(path, 'rb').read()
        off, = struct.unpack('<I', data[10:14])
        w, h = struct.unpack('<ii', data[18:26])
        masks = struct.unpack('<4I', data[54:70])
        stride = (w * bits + 31) // 32 * 4
        out = np.zeros((h, w, 4), np.uint8)
        for r in range(h):
            row = data[off + (h - 1 - r) * stride:]
            for c in range(w):
                v = struct.unpack('<H' if bits == 16 else '<I', row[c * bits // 8:(c + 1) * bits // 8])[0]
                for ch, m in enumerate(masks):
                    low = (m & -m).bit_length() - 1
                    width = m.bit_length() - low
                    f = (v & m) >> low
                    out[r, c, ch] = f >> (width - 8) if width >= 8 else repeat(f, width)
        return out
    save_reading(d, 'argb4444', reading(path, 16))
    # 10-10-10-2 in a 124-byte header.
    w, h = 21, 13
    masks = (0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000)
    info = struct.pack('<IiiHHIIiiII', 124, w, h, 1, 32, 3, w * h * 4, 2835, 2835, 0, 0) + struct.pack('<4I', *masks)
    info = info.ljust(124, b'\0')
    px = b''
    for r in range(h - 1, -1, -1):
        for c in range(w):
            p = rgba[r, c].astype(int)
            px += struct.pack('<I', (p[3] >> 6) << 30 | p[0] << 22 | (p[1] << 2 | 1) << 10 | p[2] << 2 | 3)
    path = os.path.join(d, 'rgb10a2.bmp')
    with open(path, 'wb') as f:
        f.write(b'BM' + struct.pack('<IHHI', 14 + 124 + len(px), 0, 0, 14 + 124) + info + px)
    save_reading(d, 'rgb10a2', reading(path, 32))


def make_bmpmore(d):
    y, x = np.mgrid[0:9, 0:13]
    rgba = np.dstack([x * 19, y * 27, (x * y * 5) % 256, (x * 17 + y * 29) % 256]).astype(np.uint8)
    Image.fromarray(rgba, 'RGBA').save(os.path.join(d, 'rgba.png'))
    clear = rgba.copy()
    clear[:, :, 3] = 0
    Image.fromarray(clear, 'RGBA').save(os.path.join(d, 'clear.png'))
    for name, src, fmt in [('v4', 'rgba.png', 'bmp4'), ('v5', 'rgba.png', 'bmp5'), ('v5_clear', 'clear.png', 'bmp5')]:
        path = os.path.join(d, name + '.bmp')
        subprocess.run(['/usr/bin/convert', os.path.join(d, src), '-define', 'bmp:format=' + fmt, 'BMP:' + path],
                       check=True)
        save_reading(d, name, Image.open(path).convert('RGBA'))
    rgb = Image.fromarray(rgba[:, :, :3].copy())
    for name, im in [('rgb_dib', rgb), ('pal_dib', rgb.quantize(11))]:
        path = os.path.join(d, name + '.dib')
        im.save(path, 'DIB')
        save_reading(d, name, Image.open(path).convert('RGBA'))
    # A table whose length the header states; the pixel offset moved back to its start.
    path = os.path.join(d, 'into_table.bmp')
    rgb.quantize(11).save(path)
    save_reading(d, 'into_table', Image.open(path).convert('RGBA'))
    data = bytearray(open(path, 'rb').read())
    assert struct.unpack('<I', data[46:50])[0] != 0
    data[10:14] = struct.pack('<I', 54)
    with open(path, 'wb') as f:
        f.write(bytes(data))
    # Rows of 13 pixels are padded (by 2, 3 and 1 bytes); the last row loses a padding byte.
    for name, im in [('short1', rgb.convert('1')), ('short8', rgb.quantize(11)), ('short24', rgb)]:
        buf = io.BytesIO()
        im.save(buf, 'BMP')
        path = os.path.join(d, name + '.bmp')
        with open(path, 'wb') as f:
            f.write(buf.getvalue()[:-1])
        save_reading(d, name, Image.open(path).convert('RGBA'))


def make_icomask(d):
    n = 16
    y, x = np.mgrid[0:n, 0:n]
    andm = np.zeros((n, n), np.uint8)
    andm[3:7, 2:11] = 1
    andm[12, :] = 1
    and_rows = [np.packbits(andm[r]).tobytes() for r in range(n - 1, -1, -1)]
    rgb = np.dstack([x * 16, y * 16, (x + y) * 8]).astype(np.uint8)
    table = [((k * 16) << 16) | ((255 - k * 16) << 8) | (k * 40 % 256) for k in range(16)]
    idx = ((x + 3 * y) % 16).astype(np.uint8)
    images = {
        'rgb24': (24, [], [rgb[r, :, ::-1].tobytes() for r in range(n - 1, -1, -1)]),
        'pal8': (8, table * 16, [idx[r].tobytes() for r in range(n - 1, -1, -1)]),
        'pal4': (4, table, [bytes((idx[r][c] << 4) | idx[r][c + 1] for c in range(0, n, 2)) for r in range(n - 1, -1, -1)]),
    }
    for name, (bits, tab, xor_rows) in images.items():
        path = os.path.join(d, name + '.ico')
        with open(path, 'wb') as f:
            f.write(icon_file([(n, n, len(tab) & 255 if bits <= 8 else 0, 1, bits,
                                icon_image(n, n, bits, tab, xor_rows, and_rows))], 1))
        save_reading(d, name, Image.open(path).convert('RGBA'))


def make_pcxplanes(d):
    for name, planes, w, h in [('planes2', 2, 11, 6), ('planes3', 3, 13, 7)]:
        y, x = np.mgrid[0:h, 0:w]
        colours = np.array([(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (255, 0, 255),
                            (0, 255, 255), (255, 255, 255)], np.uint8)[:1 << planes]
        a = colours[(x * 3 + y) % len(colours)]
        src = os.path.join(d, name + '.ppm')
        Image.fromarray(a).save(src)
        path = os.path.join(d, name + '.pcx')
        with open(path, 'wb') as f:
            subprocess.run(['/usr/bin/ppmtopcx', '-planes', str(planes), src], stdout=f, stderr=subprocess.DEVNULL,
                           check=True)
        ppm = subprocess.run(['/usr/bin/pcxtoppm', path], capture_output=True, check=True).stdout
        save_reading(d, name, Image.open(io.BytesIO(ppm)).convert('RGBA'))


{'ico': make_ico, 'pcx': make_pcx, 'bmp': make_bmp, 'bmpmore': make_bmpmore, 'icomask': make_icomask,
 'pcxplanes': make_pcxplanes}[sys.argv[1]](sys.argv[2])
print('OK')
