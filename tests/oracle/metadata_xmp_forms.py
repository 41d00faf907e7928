"""XMP packets in every form the XMP standard allows, through `dnmeta xmp` and `dnmeta copy`
(see metadata_xmp_forms.sh). Argument: the dnmeta executable."""
import hashlib
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, run, write  # noqa: E402

DNMETA = sys.argv[1]
CONVERT = "/usr/bin/convert"
EXIFTOOL = "/usr/bin/exiftool"
XMP_SIG = b"http://ns.adobe.com/xap/1.0/\0"
EXT_SIG = b"http://ns.adobe.com/xmp/extension/\0"
TITLE = "Grüße \U0001F600"

DESCRIPTION = (
    '<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/" '
    'xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="3">'
    '<dc:title><rdf:Alt><rdf:li xml:lang="x-default">' + TITLE + '</rdf:li>'
    '<rdf:li xml:lang="de-DE">Titel</rdf:li></rdf:Alt></dc:title>'
    '<dc:subject><rdf:Bag><rdf:li>k1</rdf:li><rdf:li>k2 &amp; k3</rdf:li></rdf:Bag></dc:subject>'
    '</rdf:Description>')
RDF = '<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">' + DESCRIPTION + '</rdf:RDF>'
META = '<x:xmpmeta xmlns:x="adobe:ns:meta/">' + RDF + '</x:xmpmeta>'
WRAPPED = ('<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>\n' + META +
           '\n<?xpacket end="w"?>')


def segments(data):
    """(marker, body) of every segment before the scan."""
    out, i = [], 2
    while i + 4 <= len(data) and data[i] == 0xFF:
        marker = data[i + 1]
        length = int.from_bytes(data[i + 2:i + 4], "big")
        out.append((marker, data[i + 4:i + 2 + length]))
        if marker == 0xDA:
            break
        i += 2 + length
    return out


def with_app1(jpeg, bodies):
    """The JPEG with APP1 segments of these bodies right behind SOI and its APP0."""
    i = 2
    if jpeg[2:4] == b"\xff\xe0":
        i = 4 + int.from_bytes(jpeg[4:6], "big")
    segs = b"".join(b"\xff\xe1" + (len(b) + 2).to_bytes(2, "big") + b for b in bodies)
    return jpeg[:i] + segs + jpeg[i:]


def photo(path, colour):
    run(CONVERT, "-size", "48x32", "xc:" + colour, "-quality", "90", path)
    return path


def xmp_all(path):
    info = json.loads(run(EXIFTOOL, "-j", "-a", "-G1", "-XMP:all", path).stdout)[0]
    info.pop("SourceFile", None)
    return info


def main_packet(path):
    bodies = [b for m, b in segments(open(path, "rb").read()) if m == 0xE1 and b.startswith(XMP_SIG)]
    return bodies[0][len(XMP_SIG):] if bodies else None


def extended_portions(path):
    return [b for m, b in segments(open(path, "rb").read()) if m == 0xE1 and b.startswith(EXT_SIG)]


tmp = tempfile.mkdtemp(prefix="xmp-forms-oracle-")
plain = open(photo(os.path.join(tmp, "plain.jpg"), "orange"), "rb").read()


def by_exiftool(name, packet_bytes):
    """A photo whose packet exiftool wrote from a packet file (-xmp<=), stored as given."""
    src = write(os.path.join(tmp, name + ".jpg"), plain)
    xmp_file = write(os.path.join(tmp, name + ".xmp"), packet_bytes)
    run(EXIFTOOL, "-q", "-overwrite_original", "-xmp<=" + xmp_file, src)
    return src


def by_python(name, packet_bytes):
    """A photo whose APP1 segment this script writes: forms exiftool does not write itself."""
    return write(os.path.join(tmp, name + ".jpg"), with_app1(plain, [XMP_SIG + packet_bytes]))


reference = by_exiftool("reference", WRAPPED.encode("utf-8"))
cases = [
    # exiftool takes a UTF-16 packet whose wrapper carries the mark, and stores it as it is.
    ("exiftool, UTF-16LE file", by_exiftool("u16le", WRAPPED.encode("utf-16-le"))),
    ("exiftool, UTF-16BE file", by_exiftool("u16be", WRAPPED.encode("utf-16-be"))),
    ("python, UTF-16LE with a leading mark", by_python("u16mark", WRAPPED.encode("utf-16"))),
    ("python, x:xmpmeta without wrapper", by_python("meta", META.encode("utf-8"))),
    ("python, rdf:RDF root", by_python("rdf", RDF.encode("utf-8"))),
    ("python, x:xmpmeta in UTF-16LE without mark", by_python("meta16", ("\n" + META).encode("utf-16-le"))),
    ("python, UTF-32BE with mark", by_python("u32be", b"\0\0\xfe\xff" + WRAPPED.encode("utf-32-be"))),
    ("python, UTF-32LE without mark", by_python("u32le", WRAPPED.encode("utf-32-le"))),
]
want = xmp_all(reference)
expect(want.get("XMP-dc:Title") == TITLE, "exiftool reads the reference packet: %r" % want)

for what, src in cases:
    # The source as dnmeta reads it: the tree and the program's container.
    shown = run(DNMETA, "xmp", src, check=False)
    text = shown.stdout.decode("utf-8", "replace")
    expect(shown.returncode == 0 and '[x-default] simple "%s"' % TITLE in text and '"k2 & k3"' in text
           and 'xmp:Rating simple "3"' in text, "%s: dnmeta xmp shows the packet: %r" % (what, text))
    lists = run(DNMETA, "lists", src, check=False).stdout.decode("utf-8", "replace")
    expect("container XMP" in lists and "title = " + TITLE in lists, "%s: the XMP container: %r" % (what, lists))

    # Carried into a result: the same XMP as the UTF-8 packet, written as UTF-8.
    dst = photo(os.path.join(tmp, "result-%d.jpg" % cases.index((what, src))), "teal")
    r = run(DNMETA, "copy", src, dst, check=False)
    expect(r.returncode == 0, "%s: dnmeta copy: %s" % (what, r.stderr.decode(errors="replace")))
    got = xmp_all(dst)
    expect(got == want, "%s: exiftool -XMP:all of the result\n  got  %r\n  want %r" % (what, got, want))
    packet = main_packet(dst)
    ok = packet is not None and b"\0" not in packet
    if ok:
        try:
            packet.decode("utf-8")
        except UnicodeDecodeError:
            ok = False
    expect(ok, "%s: the result's packet is UTF-8: %r" % (what, packet[:40] if packet else None))
    if "exiftool" in what:
        # exiftool's own reading of UTF-16 splits the character beyond the BMP; the rest agrees.
        src_xmp = xmp_all(src)
        src_packet = main_packet(src)
        expect(src_packet is not None and src_packet[:2] in (b"<\0", b"\0<")
               and {k: v for k, v in src_xmp.items() if k != "XMP-dc:Title"}
               == {k: v for k, v in want.items() if k != "XMP-dc:Title"},
               "%s: the source holds the packet as UTF-16: %r" % (what, src_xmp))

# Extended XMP: exiftool moves a 70 KB dc:description out of the main packet.
ext = write(os.path.join(tmp, "extended.jpg"), plain)
long_text = "".join("abcdefghij klmnop"[(i * 7 + i // 13) % 17] for i in range(70000))
desc_file = write(os.path.join(tmp, "desc.txt"), long_text)
run(EXIFTOOL, "-q", "-overwrite_original", "-XMP-dc:Description<=" + desc_file, "-XMP-dc:Title=Extended",
    "-XMP-dc:Subject=e1", "-XMP-dc:Subject=e2", ext)
source_portions = extended_portions(ext)
source_xmp = xmp_all(ext)
guid = source_xmp.get("XMP-xmpNote:HasExtendedXMP")
expect(len(source_portions) >= 2 and guid and source_xmp.get("XMP-dc:Description") == long_text,
       "exiftool wrote Extended XMP: %d portions, %r" % (len(source_portions), guid))
shown = run(DNMETA, "xmp", ext, check=False).stdout.decode("utf-8", "replace")
expect("extended %s, %d portions" % (guid, len(source_portions)) in shown and long_text[:200] in shown,
       "dnmeta xmp shows the extended packet: %r" % shown[:600])
lists = run(DNMETA, "lists", ext, check=False).stdout.decode("utf-8", "replace")
expect("description = " + long_text in lists, "the XMP container lists the extended description")
dst = photo(os.path.join(tmp, "result-extended.jpg"), "navy")
dnf = os.path.join(tmp, "extended.dnf")
r = run(DNMETA, "copy", ext, dst, "--dnf", dnf, check=False)
expect(r.returncode == 0, "extended: dnmeta copy: %s" % r.stderr.decode(errors="replace"))
got = xmp_all(dst)
expect(got == source_xmp, "extended: exiftool -XMP:all of the result equals the source's\n  got  %r\n  want %r"
       % ({k: v[:60] if isinstance(v, str) else v for k, v in got.items()},
          {k: v[:60] if isinstance(v, str) else v for k, v in source_xmp.items()}))
result_portions = extended_portions(dst)
expect(result_portions == source_portions, "extended: the portions are carried unchanged (%d of %d)"
       % (len(result_portions), len(source_portions)))
# HasExtendedXMP points at data that exists: the MD5 of the put-together extended packet.
assembled = bytearray()
for p in sorted(result_portions, key=lambda b: int.from_bytes(b[71:75], "big")):
    assembled += p[75:]
expect(hashlib.md5(bytes(assembled)).hexdigest().upper() == guid, "extended: the GUID is the extended packet's MD5")
kinds = [m for m, b in segments(open(dst, "rb").read())]
xmp_at = [i for i, (m, b) in enumerate(segments(open(dst, "rb").read())) if m == 0xE1 and b.startswith(XMP_SIG)]
expect(xmp_at and all(segments(open(dst, "rb").read())[xmp_at[0] + 1 + k][1].startswith(EXT_SIG)
                      for k in range(len(source_portions))),
       "extended: the portions follow the main packet: %r" % [hex(k) for k in kinds])
warn = json.loads(run(EXIFTOOL, "-j", "-validate", "-warning", "-a", dst).stdout)[0].get("Warning")
expect(not warn, "extended: exiftool -validate has no warning: %r" % warn)

shutil.rmtree(tmp, ignore_errors=True)
if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("XMP forms oracle: all checks passed")
