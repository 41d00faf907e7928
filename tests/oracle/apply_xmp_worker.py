#!/usr/bin/python3
"""XMP through the IO worker's "apply" task (see apply_xmp_worker.sh).

Photos made by /usr/bin/convert get their XMP from /usr/bin/exiftool: a UTF-16 packet
(-xmp<= from a UTF-16 file), Extended XMP (a 70 KB dc:description), and, written by this
script, a packet without wrapper. A recipe halves each photo into a JPEG through the real
plenwick-worker; exiftool must find the title and keywords in every result, and the whole
XMP (exiftool -a -G1 -XMP:all) as in the source.

Usage: apply_xmp_worker.py <build dir>
"""
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import DealerHost, expect, failures, run, start_worker, stop_worker, worker_program, write  # noqa: E402

BUILD = sys.argv[1]
EXIFTOOL = "/usr/bin/exiftool"
RECIPE_KEY = "app://presets/books/oracle/xmp.pwk"
XMP_SIG = b"http://ns.adobe.com/xap/1.0/\0"

META = ('<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
        '<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/">'
        '<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Grüße aus Köln</rdf:li></rdf:Alt></dc:title>'
        '<dc:subject><rdf:Bag><rdf:li>Dom</rdf:li><rdf:li>Rhein</rdf:li></rdf:Bag></dc:subject>'
        '</rdf:Description></rdf:RDF></x:xmpmeta>')
WRAPPED = '<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>\n' + META + '\n<?xpacket end="w"?>'


def xmp_all(path):
    info = json.loads(run(EXIFTOOL, "-j", "-a", "-G1", "-XMP:all", path).stdout)[0]
    info.pop("SourceFile", None)
    return info


def title_and_subject(path):
    info = json.loads(run(EXIFTOOL, "-j", "-XMP:Title", "-XMP:Subject", path).stdout)[0]
    subject = info.get("Subject")
    return info.get("Title"), subject if isinstance(subject, list) else [subject]


def photo(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    run("/usr/bin/convert", "-size", "96x64", "gradient:orange-purple", "-quality", "92", path)
    run(EXIFTOOL, "-q", "-overwrite_original", "-Make=OracleCam", path)
    return path


def with_app1(jpeg, body):
    """The JPEG with one more APP1 segment right behind SOI."""
    return jpeg[:2] + b"\xff\xe1" + (len(body) + 2).to_bytes(2, "big") + body + jpeg[2:]


def make_photos(folder, tmp):
    utf16 = photo(os.path.join(folder, "utf16.jpg"))
    packet = write(os.path.join(tmp, "utf16.xmp"), WRAPPED.encode("utf-16-le"))
    run(EXIFTOOL, "-q", "-overwrite_original", "-xmp<=" + packet, utf16)
    bare = photo(os.path.join(folder, "bare.jpg"))
    with open(bare, "rb") as f:
        data = f.read()
    write(bare, with_app1(data, XMP_SIG + META.encode("utf-8")))
    extended = photo(os.path.join(folder, "extended.jpg"))
    desc = write(os.path.join(tmp, "desc.txt"), "".join("Köln am Rhein "[(i * 5) % 14] for i in range(70000)))
    run(EXIFTOOL, "-q", "-overwrite_original", "-XMP-dc:Title=Grüße aus Köln", "-XMP-dc:Subject=Dom",
        "-XMP-dc:Subject=Rhein", "-XMP-dc:Description<=" + desc, extended)
    return [utf16, bare, extended]


def recipe():
    pct = {"unit": "pct", "values": [{"unit": "pct", "value": 0.5, "ref": 0}]}
    return {"items": [{"id": "plenwickfilesource"},
                      {"id": "scaling", "transformationtype": "scale", "scalex": pct, "scaley": pct},
                      {"id": "filesink", "targetformat": "image/jpeg",
                       "targetformatoptions": {"image/jpeg": {"quality": 0.9}}}]}


def main():
    root = tempfile.mkdtemp(prefix="pwk-apply-xmp-oracle-")
    proc = None
    try:
        program = worker_program(BUILD, root)
        tmp = os.path.join(root, "tmp")
        os.makedirs(tmp)
        os.makedirs(os.path.join(root, "run"))
        env = dict(os.environ, TMPDIR=tmp, XDG_RUNTIME_DIR=os.path.join(root, "run"))
        proc, ports = start_worker(program, env)
        expect(ports is not None, "worker started")
        if ports is None:
            return
        host = DealerHost(ports["default"])
        photos = make_photos(os.path.join(root, "photos"), root)
        wanted = {p: xmp_all(p) for p in photos}
        for n, src in enumerate(photos):
            name = os.path.basename(src)
            expect(title_and_subject(src) == ("Grüße aus Köln", ["Dom", "Rhein"]),
                   "%s: exiftool reads the source's title and keywords" % name)
            reply = host.ask({"task": "apply", "procid": "x%d" % n, "recipeSrc": RECIPE_KEY, "source": src,
                              "productID": 1, "options": {"processedImageTargetDir": "done",
                                                          "imageSource": "folder"}, "recipe": recipe()})
            ok = reply is not None and "error" not in reply and len(reply.get("success", [])) == 1
            expect(ok, "%s: apply succeeds: %r" % (name, reply))
            if not ok:
                continue
            dest = reply["success"][0]["dest"]
            expect(title_and_subject(dest) == ("Grüße aus Köln", ["Dom", "Rhein"]),
                   "%s: the result keeps title and keywords: %r" % (name, title_and_subject(dest)))
            got = xmp_all(dest)
            expect(got == wanted[src], "%s: exiftool -XMP:all of the result equals the source's\n  got  %r\n  want %r"
                   % (name, {k: str(v)[:60] for k, v in got.items()}, {k: str(v)[:60] for k, v in wanted[src].items()}))
        host.close()
    finally:
        stop_worker(proc)
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("apply XMP oracle: all checks passed")


main()
