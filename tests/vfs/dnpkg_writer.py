#!/usr/bin/python3
"""Writes a content package (*.dnpkg) from a JSON description, independently of the
worker's own code, straight from the byte layout of the format:

  file header (32 bytes): b"DINF", size (int32), header version (int32), format (int32),
                          chunk count (int32), format version (int32), size (int64)
  chunk:      b"CHNK", type (int32), length (int32, the 12 header bytes included)
  sub-chunk:  length word (uint32, its own 4 bytes included; bit 31: a version word
              follows and is counted too), [version (int32)], payload
  string:     byte count (int32), then EF BB BF and the UTF-8 text
  file table: chunk 0x101 = sub-chunk(int32 count), sub-chunk(entries), each entry a
              sub-chunk(path, hash, position int64, size int64, last write double)

All integers little-endian. Description (every key optional but "entries"):
  {"format": 5377, "count": <override>, "chunks_before": [[type, "hex"], ...],
   "entry_version": 0, "entry_padding": 0,
   "entries": [{"path": "...", "hash": "...", "text": "..." | "hex": "...",
                "mtime": 45000.5, "position": <override>, "size": <override>}]}
Contents go into one chunk (type 0x102) before the table; position/size overrides
replace the true values in the table only.
"""
import json
import struct
import sys


def sub_chunk(payload, version=0):
    if version:
        return struct.pack("<Ii", (len(payload) + 8) | 0x80000000, version) + payload
    return struct.pack("<I", len(payload) + 4) + payload


def chunk(kind, payload):
    return b"CHNK" + struct.pack("<ii", kind, len(payload) + 12) + payload


def dnf_string(text):
    raw = b"\xef\xbb\xbf" + text.encode("utf-8")
    return struct.pack("<i", len(raw)) + raw


def build(desc):
    header_size = 32
    chunks = []
    for kind, hexdata in desc.get("chunks_before", []):
        chunks.append(chunk(kind, bytes.fromhex(hexdata)))
    offset = header_size + sum(len(c) for c in chunks) + 12
    content = b""
    placed = []
    for e in desc["entries"]:
        data = bytes.fromhex(e["hex"]) if "hex" in e else e.get("text", "").encode("utf-8")
        placed.append((offset + len(content), len(data)))
        content += data
    chunks.append(chunk(0x102, content))
    entries = b""
    for e, (pos, size) in zip(desc["entries"], placed):
        body = dnf_string(e["path"]) + dnf_string(e.get("hash", ""))
        body += struct.pack("<qqd", e.get("position", pos), e.get("size", size), e.get("mtime", 0.0))
        body += b"\0" * desc.get("entry_padding", 0)
        entries += sub_chunk(body, desc.get("entry_version", 0))
    count = desc.get("count", len(desc["entries"]))
    table = sub_chunk(struct.pack("<i", count)) + sub_chunk(entries)
    chunks.append(chunk(0x101, table))
    body = b"".join(chunks)
    total = header_size + len(body)
    header = b"DINF" + struct.pack("<iiiiiq", total & 0x7FFFFFFF, 0x00010002, desc.get("format", 0x1501),
                                   len(chunks), 1, total)
    return header + body


def main():
    with open(sys.argv[2], encoding="utf-8") as f:
        desc = json.load(f)
    with open(sys.argv[1], "wb") as f:
        f.write(build(desc))


if __name__ == "__main__":
    main()
