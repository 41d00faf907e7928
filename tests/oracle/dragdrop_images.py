"""Drag-and-drop oracle: the images our formats publish, read with struct and olefile.

Usage: dragdrop_images.py PATH-TO-dragdrop
"""
import os
import struct
import subprocess
import sys
import tempfile
import uuid

import olefile

TOOL = sys.argv[1]
failures = []
checks = 0


def check(ok, what):
    global checks
    checks += 1
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def encode(tmp, kind, *args):
    out = os.path.join(tmp, kind + ".bin")
    subprocess.run([TOOL, "encode", kind, out, *args], check=True)
    with open(out, "rb") as f:
        return f.read()


def decode(tmp, name, data):
    path = os.path.join(tmp, "in.bin")
    with open(path, "wb") as f:
        f.write(data)
    r = subprocess.run([TOOL, "decode", name, path], capture_output=True, text=True)
    return r.returncode, r.stdout


with tempfile.TemporaryDirectory() as tmp:
    # DWORD images: four little-endian bytes, and our decoder reads what struct writes.
    for value in (0, 1, 2, 5, 0x80000000, 0xFFFFFFFF):
        img = encode(tmp, "dword", str(value))
        check(len(img) == 4 and struct.unpack("<I", img)[0] == value, "dword %d" % value)
        rc, out = decode(tmp, "Performed DropEffect", struct.pack("<I", value))
        check(rc == 0 and out.strip() == str(value), "decode dword %d" % value)
    for short in (b"", b"\x01\x02\x03"):
        rc, _ = decode(tmp, "Paste Succeeded", short)
        check(rc != 0, "a %d-byte DWORD image is refused" % len(short))

    # GUID images: the mixed-endian layout of uuid's bytes_le.
    g = uuid.UUID("12345678-9abc-def0-0123-456789abcdef")
    img = encode(tmp, "guid", "{%s}" % str(g).upper())
    check(img == g.bytes_le, "guid image %r" % img)
    rc, out = decode(tmp, "TargetCLSID", g.bytes_le)
    check(rc == 0 and out.strip().lower() == "{%s}" % g, "decode guid %r" % out)
    for size in (15, 17):
        rc, _ = decode(tmp, "TargetCLSID", g.bytes_le[:size] if size < 16 else g.bytes_le + b"\0")
        check(rc != 0, "a %d-byte GUID image is refused" % size)

    # ANSI strings: Windows-1252 bytes, no terminator; line lists: CR LF after each line and
    # one NUL.
    img = encode(tmp, "ansi", "Größe €")
    check(img == "Größe €".encode("cp1252"), "ansi image %r" % img)
    img = encode(tmp, "lines", "eins", "zwei", "drëi")
    check(img == "eins\r\nzwei\r\ndrëi\r\n".encode("cp1252") + b"\0", "lines image %r" % img)
    img = encode(tmp, "lines")
    check(img == b"\0", "empty list image %r" % img)

    # Drop descriptions: int32 type, two 260-unit UTF-16 fields, NUL-terminated, 1044 bytes.
    long_text = "x" * 300
    for itype, msg, ins in ((1, "Move to %1", "Documents"), (-1, "", ""), (3, long_text, "ü😀")):
        img = encode(tmp, "dropdesc", str(itype), msg, ins)
        check(len(img) == 1044, "dropdesc size %d" % len(img))
        t, = struct.unpack_from("<i", img, 0)
        m = img[4:524].decode("utf-16-le").split("\0", 1)[0]
        i = img[524:1044].decode("utf-16-le").split("\0", 1)[0]
        check(t == itype and m == msg[:259] and i == ins, "dropdesc fields %r %r %r" % (t, m[:20], i))
        rc, out = decode(tmp, "DropDescription", img)
        check(rc == 0 and out.splitlines()[0] == "image %d" % itype, "decode dropdesc %r" % out[:40])
    rc, _ = decode(tmp, "DropDescription", b"\0" * 1043)
    check(rc != 0, "a cut-short description is refused")

    # Name lists saved as UTF-16 little-endian without a mark, CR LF between lines.
    names = ["a.jpg", "Ärger ü.png", "😀.tif"]
    img = encode(tmp, "ustrings", *names)
    check(img == "\r\n".join(names).encode("utf-16-le"), "ustrings image %r" % img[:40])
    check(encode(tmp, "ustrings") == b"", "an empty list saves nothing")

    # Storages: the compound file olefile reads back, small and large streams, a sub-storage.
    img = encode(tmp, "storage", "Contents=hello", "Big=@5000", "Sub/Inner=deep", "Empty=")
    path = os.path.join(tmp, "storage.cfb")
    with open(path, "wb") as f:
        f.write(img)
    check(olefile.isOleFile(path), "compound file signature")
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    listed = sorted("/".join(e) for e in ole.listdir(streams=True, storages=False))
    check(listed == ["Big", "Contents", "Empty", "Sub/Inner"], "streams %r" % listed)
    check(ole.openstream("Contents").read() == b"hello", "small stream")
    big = bytes((ord("a") + i % 26) for i in range(5000))
    check(ole.openstream("Big").read() == big, "large stream")
    check(ole.openstream("Sub/Inner").read() == b"deep", "stream in a sub-storage")
    check(ole.get_size("Empty") == 0, "empty stream")
    check(ole.get_type("Sub") == olefile.STGTY_STORAGE, "sub-storage type")
    ole.close()
    many = ["S%03d=%s" % (i, "v" * (i % 70)) for i in range(150)]
    img = encode(tmp, "storage", *many)
    with open(path, "wb") as f:
        f.write(img)
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    ok = all(ole.openstream("S%03d" % i).read() == b"v" * (i % 70) for i in range(150))
    check(ok and len(ole.listdir()) == 150, "150 streams in one storage")
    ole.close()

    # The format map after start-up, in its order.
    out = subprocess.run([TOOL, "formats"], capture_output=True, text=True, check=True).stdout
    rows = [line.split()[1] for line in out.splitlines()[1:]]
    # Units in start-up order: feedback, text, shell items, files.
    check(rows == ["TLogicalPerformedDropEffectClipboardFormat", "TTargetCLSIDClipboardFormat",
                   "TInShellDragLoopClipboardFormat", "TPasteSucceededClipboardFormat",
                   "TPreferredDropEffectClipboardFormat", "TPerformedDropEffectClipboardFormat",
                   "TUnicodeTextClipboardFormat", "TRichTextClipboardFormat", "TOEMTextClipboardFormat",
                   "TLocaleClipboardFormat", "TAnsiTextClipboardFormat",
                   "TPIDLClipboardFormat", "TFileClipboardFormat",
                   "TFileClipboardFormat", "TPIDLClipboardFormat", "TUnicodeFilenameClipboardFormat",
                   "TAnsiFilenameClipboardFormat",
                   "TUnicodeFilenameMapClipboardFormat", "TAnsiFilenameMapClipboardFormat",
                   "TUnicodeFileGroupDescriptorClipboardFormat", "TFileContentsStreamOnDemandClipboardFormat",
                   "TAnsiFileGroupDescriptorClipboardFormat", "TFileContentsStreamClipboardFormat"],
          "map order %r" % rows)

print("%d checks, %d failures" % (checks, len(failures)))
sys.exit(1 if failures else 0)
