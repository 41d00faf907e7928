"""An independent reader of unit-value sub-chunks.

Usage: unit_value_reader.py FILE value|rect|size

A sub-chunk is a little-endian 32-bit length (top bit clear) that counts itself and the
payload, then the payload.
A value's payload: int32 current index, int32 byte length N, then N bytes of 12-byte
records: unit ordinal (1 byte), 3 padding bytes, IEEE single reference, IEEE single
value. A rect's payload holds four value sub-chunks, a size's two.
Prints one line per value: "value TOTAL CURRENT N" and per record
"record UNIT PAD REF VALUE".
"""
import struct
import sys


def read_value(data, pos):
    length, = struct.unpack_from("<I", data, pos)
    assert length & 0x80000000 == 0, "versioned sub-chunk"
    body = data[pos + 4:pos + length]
    assert len(body) == length - 4, "short sub-chunk"
    cur, n = struct.unpack_from("<ii", body, 0)
    assert n % 12 == 0 and 8 + n <= len(body), "bad storage length"
    print(f"value {length} {cur} {n}")
    for off in range(8, 8 + n, 12):
        unit = body[off]
        pad = body[off + 1:off + 4].hex()
        ref, val = struct.unpack_from("<ff", body, off + 4)
        print(f"record {unit} {pad} {ref:.6g} {val:.6g}")
    return pos + length


def main():
    data = open(sys.argv[1], "rb").read()
    kind = sys.argv[2]
    if kind == "value":
        end = read_value(data, 0)
    else:
        length, = struct.unpack_from("<I", data, 0)
        pos = 4
        for _ in range(4 if kind == "rect" else 2):
            pos = read_value(data, pos)
        assert pos == length, "members do not fill the sub-chunk"
        end = pos
    assert end == len(data), f"trailing bytes {end} {len(data)}"


main()
