"""Drop-source oracle: what a drag of files offers, read with struct, codecs, unrtf and PIL,
and the worker's "dragfiles" answers for scripted drops.

Usage: dragdrop_source.py BUILD-FOLDER
"""
import html
import io
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

import zmq
from PIL import Image

BUILD = sys.argv[1]
TOOL = os.path.join(BUILD, "tools", "dragdrop")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def name_list(data, wide):
    """Names up to the empty one, each ended by a zero of the list's width."""
    unit, codec = (2, "utf-16-le") if wide else (1, "cp1252")
    names, pos = [], 0
    while pos + unit <= len(data):
        end = pos
        while end + unit <= len(data) and data[end:end + unit] != b"\0" * unit:
            end += unit
        if end == pos:
            break
        names.append(data[pos:end].decode(codec))
        pos = end + unit
    return names


def dropfiles(data):
    p_files, x, y, nc, wide = struct.unpack_from("<IiiII", data)
    return p_files, wide, name_list(data[p_files:], wide != 0)


def id_list(data, off):
    """The names of the ID list at off (16-bit sizes counting themselves, zero-ended)."""
    names = []
    while True:
        (cb,) = struct.unpack_from("<H", data, off)
        if cb == 0:
            return names
        names.append(data[off + 2:off + cb].decode("utf-8"))
        off += cb


def cida(data):
    (cidl,) = struct.unpack_from("<I", data)
    offsets = struct.unpack_from("<%dI" % (cidl + 1), data, 4)
    folder = id_list(data, offsets[0])
    return cidl, offsets, ["/" + "/".join(folder + id_list(data, o)) for o in offsets[1:]]


def drag(tmp, files, *options):
    dump = os.path.join(tmp, "dump")
    shutil.rmtree(dump, ignore_errors=True)
    os.makedirs(dump)
    r = subprocess.run([TOOL, "drag", *files, *options, "--dump", dump], capture_output=True, text=True)
    check(r.returncode == 0, "drag ran: %s" % r.stderr)
    blocks = {n[:-4]: read(os.path.join(dump, n)) for n in os.listdir(dump)}
    return r.stdout, blocks


def files_and_names(tmp):
    root = os.path.join(tmp, "t")
    paths = [os.path.join(root, "a", "x", "one.jpg"), os.path.join(root, "a", "y", "zwei ü.jpg"),
             os.path.join(root, "b", "drei.jpg")]
    for p in paths:
        os.makedirs(os.path.dirname(p), exist_ok=True)
        open(p, "wb").close()
    script = os.path.join(tmp, "script")
    with open(script, "w") as f:
        f.write('target shell accept 15 effect 2 feedback "Performed DropEffect=2"\nover 5 5 target shell\ndrop\n')
    dib = io.BytesIO()
    Image.new("RGB", (3, 2), (200, 30, 90)).save(dib, "BMP")
    dib_path = os.path.join(tmp, "dib")
    with open(dib_path, "wb") as f:
        f.write(dib.getvalue()[14:])  # a DIB is a BMP without its file header
    url_path = os.path.join(tmp, "url")
    with open(url_path, "wb") as f:
        f.write(b"https://example.org/a b\0")
    out, blocks = drag(tmp, paths, "--script", script, "--mapped", "eins.jpg", "--mapped", "zwei €.jpg",
                       "--mapped", "日.jpg", "--set", "CF_DIB=" + dib_path, "--set", "UniformResourceLocator=" + url_path)
    check(out.strip().endswith("result drDropMove optimized false"), "outcome line: %r" % out)
    p_files, wide, names = dropfiles(blocks["CF_HDROP"])
    check((p_files, wide, names) == (20, 1, paths), "DROPFILES %r" % ((p_files, wide, names),))
    check(blocks["CF_HDROP"].endswith(b"\0\0\0\0"), "DROPFILES ends in two zero characters")
    cidl, offsets, joined = cida(blocks["Shell_IDList_Array"])
    check(cidl == 3 and offsets[0] == 4 + 4 * 4, "CIDA header %r" % ((cidl, offsets),))
    check(joined == paths, "CIDA joined to paths %r" % joined)
    check(id_list(blocks["Shell_IDList_Array"], offsets[0]) == root.strip("/").split("/"), "CIDA folder is the common one")
    check(blocks["FileNameW"].decode("utf-16-le") == paths[0] + "\0", "FileNameW %r" % blocks["FileNameW"])
    check(blocks["FileName"] == paths[0].encode("cp1252") + b"\0", "FileName %r" % blocks["FileName"])
    check(name_list(blocks["FileNameMapW"], True) == ["eins.jpg", "zwei €.jpg", "日.jpg"], "FileNameMapW")
    check(name_list(blocks["FileNameMap"], False) == ["eins.jpg", "zwei €.jpg", "?.jpg"], "FileNameMap loses 日")
    check(blocks["CF_DIB"] == read(dib_path), "CF_DIB comes back byte for byte")
    bmp = Image.open(io.BytesIO(b"BM" + struct.pack("<IHHI", 14 + len(blocks["CF_DIB"]), 0, 0, 14 + 40) + blocks["CF_DIB"]))
    check(bmp.size == (3, 2) and bmp.convert("RGB").getpixel((2, 1)) == (200, 30, 90), "CF_DIB decodes with PIL")
    check(blocks["UniformResourceLocator"] == read(url_path), "URL text comes back byte for byte")
    check(struct.unpack("<I", blocks["Preferred_DropEffect"]) == (2,), "Preferred DropEffect")


def text_images(tmp):
    text = "Grüße – naïve € {x}\\y\tend"
    def enc(kind, value):
        out = os.path.join(tmp, kind + ".bin")
        subprocess.run([TOOL, "encode", "text", out, kind, value], check=True)
        return read(out)
    check(enc("ansi", text) == text.encode("cp1252") + b"\0", "CF_TEXT is cp1252")
    check(enc("oem", "Ää Öö ß") == "Ää Öö ß".encode("cp850") + b"\0", "CF_OEMTEXT is cp850")
    check(enc("unicode", text + " 日本").decode("utf-16-le") == text + " 日本\0", "CF_UNICODETEXT is utf-16-le")
    check(enc("ansi", "日本") == b"??\0", "ANSI loses what cp1252 lacks")
    check(struct.unpack("<I", enc("locale", "x")) == (1031,), "CF_LOCALE is the thread locale")
    # unrtf reads plain RTF text back; after a \uN it swallows one character too many, so
    # each case has at most one character beyond ASCII, at its end.
    for case in ["plain words 0-9 !?.,;:()[]", "p{q}r and back\\slash", "line one\rline two",
                 "caf\u00e9", "price 5\u20ac", "range\u2013", "kanji \u65e5"]:
        path = os.path.join(tmp, "t.rtf")
        with open(path, "wb") as f:
            f.write(enc("rtf", case).rstrip(b"\0"))
        r = subprocess.run(["/usr/bin/unrtf", "--html", path], capture_output=True, text=True)
        body = re.search(r"<body>(.*)</body>", r.stdout, re.S)
        got = html.unescape(body.group(1).replace("\n", "")).replace("<br>", "\r") if body else None
        check(got == case, "unrtf gives %r back, got %r" % (case, got))


def start_worker(folder, script):
    env = dict(os.environ, TMPDIR=os.path.join(folder, "tmp"), XDG_CONFIG_HOME=os.path.join(folder, "config"),
               DN_DRAG_SCRIPT=script)
    os.makedirs(env["TMPDIR"], exist_ok=True)
    return subprocess.Popen([os.path.join(BUILD, "plenwick-worker"), "-mode", "io"], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env=env)


def worker_drags(tmp):
    script = os.path.join(tmp, "worker-script")
    open(script, "w").close()
    proc = start_worker(tmp, script)
    ctx = zmq.Context()
    try:
        port_file = os.path.join(tmp, "tmp", "pwk_%d.json" % proc.pid)
        end = time.time() + 20
        ports = None
        while time.time() < end and ports is None and proc.poll() is None:
            if os.path.exists(port_file) and os.path.getsize(port_file) > 0:
                with open(port_file) as f:
                    ports = json.load(f)
            time.sleep(0.05)
        check(ports is not None, "worker port file")
        if ports is None:
            return
        port = ports["default"]
        photo = os.path.join(tmp, "t", "a", "x", "one.jpg")
        cases = [
            ("target t effect 1\nover 1 1 target t\n", {"result": "copied"}),
            ('target t effect 2 feedback "Performed DropEffect=2"\nover 1 1 target t\n',
             {"result": "moved", "optimized": False}),
            ("target t effect 2\nover 1 1 target t\n", {"result": "moved", "optimized": True}),
            ("target t effect 1\nover 1 1 target t\nescape\n", {"result": "canceled"}),
            ("target t effect 3\nover 1 1 target t\n", {"result": "error"}),
        ]
        for i, (text, expected) in enumerate(cases):
            with open(script, "w") as f:
                f.write(text)
            s = ctx.socket(zmq.DEALER)
            s.setsockopt(zmq.LINGER, 0)
            s.connect("tcp://127.0.0.1:%d" % port)
            s.send_multipart([b"r%d" % i, json.dumps({"task": "dragfiles", "files": [photo]}).encode()])
            reply = s.recv_multipart() if s.poll(20000) else None
            s.close()
            got = json.loads(reply[2]) if reply else None
            check(got == expected, "worker answers %r for %r, got %r" % (expected, text, got))
    finally:
        ctx.term()
        proc.send_signal(signal.SIGTERM)
        try:
            proc.communicate(timeout=15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            check(False, "worker did not end")


def drag_image(tmp):
    """The drag image reaches the desktop's drag-image object as the pixels the drag was
    given (not as an index into a list), in B,G,R,A order, with no colour key."""
    path = os.path.join(tmp, "pic.jpg")
    open(path, "wb").close()
    script = os.path.join(tmp, "script-image")
    with open(script, "w") as f:
        f.write("target shell accept CF_HDROP effect 1\nover 5 5 target shell\ndrop\n")
    colours = [(0xFF, 0x80, 0x10), (0x00, 0xFF, 0x00), (0x20, 0x40, 0xC0)]
    out, _ = drag(tmp, [path], "--script", script, "--image", ",".join("%02X%02X%02X" % c for c in colours))
    lines = [ln for ln in out.splitlines() if ln.startswith("drag image ")]
    check(len(lines) == 1, "one drag image handed over: %r" % out)
    if lines:
        words = lines[0].split()
        check(words[2] == "3x1" and words[4] == "FFFFFFFF", "drag image size and key: %r" % lines[0])
        want = ["%d,%d,%d,255" % (b, g, r) for r, g, b in colours]
        check(words[words.index("pixels") + 1:] == want, "drag image pixels %r, want %r" % (lines[0], want))
    check(out.strip().endswith("result drDropCopy optimized false"), "CF_HDROP by name is accepted: %r" % out)


def main():
    tmp = tempfile.mkdtemp(prefix="pwk-dd-src-")
    try:
        files_and_names(tmp)
        drag_image(tmp)
        text_images(tmp)
        worker_drags(tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("dragdrop_source: ok")


main()
