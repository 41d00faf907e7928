#!/usr/bin/python3
"""XMP packets of the shapes that cost readers most per byte.

xmp_shapes.py namespaces BYTES OUT   a packet of at least BYTES bytes in which every property
                                     has a namespace (so a schema) of its own
xmp_shapes.py nested BYTES OUT [D]   a packet of at least BYTES bytes of structures nested D
                                     deep (default 250), one after the other
xmp_shapes.py deep BYTES OUT [D]     the same with bare elements (<s:a> in <s:a>...), the most
                                     elements a byte can hold
"""
import sys

HEAD = ('<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>\n'
        '<x:xmpmeta xmlns:x="adobe:ns:meta/">\n'
        '<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n'
        '<rdf:Description rdf:about="" xmlns:s="http://ns.example.com/s/"')
TAIL = '</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end="w"?>'


def namespaces(size):
    parts, total, k = [], len(HEAD) + len(TAIL) + 2, 0
    while total < size:
        p = '<n%d:p xmlns:n%d="http://ns.example.com/%d/">v</n%d:p>\n' % (k, k, k, k)
        parts.append(p)
        total += len(p)
        k += 1
    return HEAD + '>\n' + ''.join(parts) + TAIL


def nested(size, depth, bare=False):
    if bare:
        one = '<s:a>' * depth + '</s:a>' * depth
    else:
        one = '<s:a rdf:parseType="Resource">' * depth + '<s:v>x</s:v>' + '</s:a>' * depth + '\n'
    count = max(1, (size - len(HEAD) - len(TAIL)) // len(one) + 1)
    return HEAD + '>\n' + one * count + TAIL


if __name__ == '__main__':
    kind, size, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if kind == 'namespaces':
        text = namespaces(size)
    elif kind in ('nested', 'deep'):
        text = nested(size, int(sys.argv[4]) if len(sys.argv) > 4 else 250, kind == 'deep')
    else:
        raise SystemExit(__doc__)
    with open(out, 'wb') as f:
        f.write(text.encode('utf-8'))
