#!/usr/bin/python3
"""An independent reader of packager containers, written from their layout alone.

  packager_reader.py list FILE              one line per stored file: name TAB start TAB size
  packager_reader.py extract FILE NAME OUT  the stored bytes of NAME into OUT
  packager_reader.py info FILE              container facts: where it lies, header fields

FILE is a container of its own or an executable with a container appended and the
20-byte trailer "EPKG", int64 start, int64 size at its very end. Exits 1 with a message
when the layout is broken.
"""
import struct
import sys


def fail(msg):
    sys.stderr.write("packager_reader: %s\n" % msg)
    sys.exit(1)


def locate(data):
    """(offset, bytes of the container, trailer facts or None)."""
    if data[:4] == b"DINF":
        return 0, data, None
    if len(data) < 20 or data[-20:-16] != b"EPKG":
        fail("neither a container nor an executable with a trailer")
    start, size = struct.unpack_from("<qq", data, len(data) - 16)
    if start < 0 or size < 12 or start + size != len(data) - 8:
        fail("trailer does not fit the file: start %d size %d length %d" % (start, size, len(data)))
    return start, data[start:], {"start": start, "size": size}


def read_string(buf, pos, end):
    (n,) = struct.unpack_from("<i", buf, pos)
    pos += 4
    if n < 0 or pos + n > end:
        fail("string runs past its item")
    raw = buf[pos:pos + n]
    if raw[:3] != b"\xef\xbb\xbf":
        fail("string without byte-order mark")
    return raw[3:].decode("utf-8"), pos + n


def parse(container):
    if len(container) < 32 or container[:4] != b"DINF":
        fail("no DNF header")
    size32, version, fmt, numchunks, ffv, size64 = struct.unpack_from("<iiiiiq", container, 4)
    if fmt != 0x510 or ffv != 0x100:
        fail("format 0x%x version 0x%x is no packager container" % (fmt, ffv))
    header = {"size32": size32, "version": version, "format": fmt, "chunks": numchunks, "ffv": ffv, "size": size64}
    items, types = [], []
    pos = 32
    for _ in range(numchunks):
        if container[pos:pos + 4] != b"CHNK":
            fail("chunk header expected at %d" % pos)
        ctype, length = struct.unpack_from("<ii", container, pos + 4)
        end = pos + length
        if length < 12 or end > len(container):
            fail("chunk at %d has a bad length" % pos)
        types.append(ctype)
        if ctype == 0x100:
            cls, p = read_string(container, pos + 12, end)
            (word,) = struct.unpack_from("<I", container, p)
            sub_end = p + (word & 0x7FFFFFFF)
            p += 4
            if word & 0x80000000:
                p += 4
            start, size = struct.unpack_from("<qq", container, p)
            name, p = read_string(container, p + 16, sub_end)
            items.append({"class": cls, "name": name, "start": start, "size": size})
        pos = end
    return header, items, types, pos


def main(argv):
    if len(argv) < 3:
        fail(__doc__)
    with open(argv[2], "rb") as f:
        data = f.read()
    offset, container, trailer = locate(data)
    header, items, types, end = parse(container)
    cmd = argv[1]
    if cmd == "list":
        for it in items:
            print("%s\t%d\t%d" % (it["name"], it["start"], it["size"]))
    elif cmd == "info":
        print("offset %d" % offset)
        print("chunks %d types %s" % (header["chunks"], ",".join("0x%x" % t for t in types)))
        print("header size %d file container bytes %d" % (header["size"], len(container)))
        print("classes %s" % ",".join(sorted({it["class"] for it in items})))
        if trailer:
            print("trailer start %d size %d chunks end %d" % (trailer["start"], trailer["size"], end))
    elif cmd == "extract":
        if len(argv) != 5:
            fail("extract FILE NAME OUT")
        for it in items:
            if it["name"] == argv[3]:
                # The data chunk's header lies just before the first byte.
                hs = it["start"] - 12
                if container[hs:hs + 4] != b"CHNK" or struct.unpack_from("<i", container, hs + 4)[0] != 0x101:
                    fail("no data chunk in front of %s" % it["name"])
                with open(argv[4], "wb") as out:
                    out.write(container[it["start"]:it["start"] + it["size"]])
                return 0
        fail("%s is not stored" % argv[3])
    else:
        fail("unknown command " + cmd)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
