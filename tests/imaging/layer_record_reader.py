#!/usr/bin/python3
# An independent reader of one layer record: prints each field in order, one "name value"
# line, and checks that the stored length covers exactly the bytes of the file.
import struct, sys

d = open(sys.argv[1], 'rb').read()
p = 0


def take(fmt):
    global p
    v = struct.unpack_from('<' + fmt, d, p)
    p += struct.calcsize('<' + fmt)
    return v if len(v) > 1 else v[0]


length = take('i')
g1, g2, g3 = take('IHH')
g4 = d[p:p + 8]
p += 8
print('guid {%08X-%04X-%04X-%s-%s}' % (g1, g2, g3, g4[:2].hex().upper(), g4[2:].hex().upper()))
print('resized %d %d' % take('ii'))
print('visible %d %d %d' % take('BBB'))
print('transparency %d' % take('i'))
print('opacity %r' % take('d'))
print('pos %d %d' % take('ii'))
print('box %d %d %d %d' % take('iiii'))
print('cropped_locked %d %d' % take('BB'))
en = take('B')
assert d[p:p + 7] == bytes(7), 'magnify filler'
p += 7
rate = take('d')
style, source = take('BB')
assert d[p:p + 6] == bytes(6), 'magnify filler'
p += 6
print('magnify %d %r %d %d' % (en, rate, style, source))
print('operation %d' % take('B'))
udl = take('i')
ud = d[p:p + max(udl, 0)]
p += max(udl, 0)
print('userdata %d %s' % (udl, ud.hex()))
print('filter %d %d' % take('BB'))
n = take('i')
print('name %s' % d[p:p + n].decode('latin-1'))
p += n
print('mask_outer %d %d' % take('BB'))
print('rotate %r %r %r' % take('ddd'))
has = take('B')
if has:
    assert d[p:p + 12] == b'TIEBITMAPRAW', 'raw signature'
    _, npal = struct.unpack_from('<ii', d, p + 12)
    w, h, pf = struct.unpack_from('<iiB', d, p + 20 + 3 * npal)
    print('bitmap %d %d %d' % (w, h, pf))
    p = len(d)
else:
    print('bitmap none')
assert p == len(d), 'record ends at %d of %d' % (p, len(d))
assert length == len(d), 'length field %d, record %d' % (length, len(d))
