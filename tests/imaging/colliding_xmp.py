#!/usr/bin/python3
"""Names that share one bucket of the image library's dictionary, and XMP made of them.

The dictionary orders its entries by the ELF hash of the key modulo 5,003 buckets; a file
whose element or attribute names all share one bucket is what a hostile writer would make
to pile every key on one chain. Such names are found here directly: for a name of six
characters the ELF hash has no folding (its value stays below 2^28), so it is
sum(c[i] * 16^(5 - i)), and the last two characters can be chosen to put the sum in the
wanted residue.

colliding_xmp.py names N           prints N distinct names, one a line
colliding_xmp.py xmp BYTES OUT [plain]
                                   writes an XMP packet of at least BYTES bytes to OUT: one
                                   rdf:Description whose attributes and child elements take
                                   half the names each; with "plain" the names are counted
                                   instead (the same sizes, spread over the buckets)
"""
import sys

BUCKETS = 5003
BUCKET = 1234
FIRST = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_'
REST = FIRST + '0123456789-.'


def elf(name):
    h = 0
    for ch in name:
        h = (h << 4) + ord(ch)
        g = h & 0xF0000000
        if g:
            h ^= g >> 24
            h &= ~0xF0000000
    return h


def names(count):
    rest = set(REST)
    out = []
    for a in FIRST:
        for b in REST:
            for c in REST:
                for d in REST:
                    prefix = a + b + c + d
                    # The last two characters add 16 * e + f to prefix * 256.
                    need = (BUCKET - elf(prefix) * 256) % BUCKETS
                    for e in REST:
                        f = need - 16 * ord(e)
                        if 0 <= f < 128 and chr(f) in rest:
                            name = prefix + e + chr(f)
                            assert elf(name) % BUCKETS == BUCKET
                            out.append(name)
                            if len(out) == count:
                                return out
    raise SystemExit('not enough names')


def plain_names(count):
    out = []
    for k in range(count):
        name = ''
        for _ in range(5):
            k, r = divmod(k, len(REST))
            name = REST[r] + name
        out.append('n' + name)
    return out


def xmp(size, make_names=names):
    head = ('<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>\n'
            '<x:xmpmeta xmlns:x="adobe:ns:meta/">\n'
            '<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n'
            '<rdf:Description rdf:about=""')
    tail = '</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end="w"?>'
    # An attribute costs 10 bytes (' abcdef=""'), an element 9 ('<abcdef/>').
    pairs = max(1, (size - len(head) - len(tail)) // 19 + 1)
    found = make_names(2 * pairs)
    attrs = ''.join(' %s=""' % n for n in found[:pairs])
    elements = ''.join('<%s/>' % n for n in found[pairs:])
    return (head + attrs + '>\n' + elements + '\n' + tail).encode('utf-8')


if __name__ == '__main__':
    if sys.argv[1] == 'names':
        sys.stdout.write('\n'.join(names(int(sys.argv[2]))) + '\n')
    elif sys.argv[1] == 'xmp':
        plain = len(sys.argv) > 4 and sys.argv[4] == 'plain'
        with open(sys.argv[3], 'wb') as f:
            f.write(xmp(int(sys.argv[2]), plain_names if plain else names))
    else:
        raise SystemExit(__doc__)
