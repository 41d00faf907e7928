#!/usr/bin/python3
"""Checks the header checksum of a file container with hashlib, from the layout alone.

  file_container_check.py FILE SALT_HEX

Finds the header chunk (0x101) of the DNF file (format 0x1501), checks its two magic
words, takes the header JSON text as stored, sets its "c" member to the empty string in
that very text, appends the salt and compares the MD5 with "c". Prints the checksum and
exits 0 when they agree, 1 otherwise.
"""
import hashlib
import json
import re
import struct
import sys


def main(path, salt_hex):
    data = open(path, "rb").read()
    if data[:4] != b"DINF" or struct.unpack_from("<i", data, 12)[0] != 0x1501:
        print("not a file container")
        return 1
    pos = 32
    while pos + 12 <= len(data):
        tag, ctype, length = struct.unpack_from("<4sii", data, pos)
        if tag != b"CHNK" or length < 12:
            print("bad chunk at %d" % pos)
            return 1
        if ctype == 0x101:
            p = pos + 12 + 4  # the sub-chunk's length word
            m1, m2, n = struct.unpack_from("<IIi", data, p)
            if (m1, m2) != (0xF4659D39, 0xD3DBC3A9):
                print("bad magic")
                return 1
            raw = data[p + 12:p + 12 + n]
            assert raw[:3] == b"\xef\xbb\xbf"
            text = raw[3:].decode("utf-8")
            stored = json.loads(text)["c"]
            blank, count = re.subn(r'"c":"[0-9a-f]{32}"', '"c":""', text)
            if count != 1:
                print("no single checksum member in " + text)
                return 1
            digest = hashlib.md5((blank + bytes.fromhex(salt_hex).decode("utf-8")).encode("utf-8")).hexdigest()
            print(digest)
            return 0 if digest == stored else 1
        pos += length
    print("no header chunk")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
