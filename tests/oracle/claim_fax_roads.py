# oracle test: ctest runs it in a temporary folder, given the build folder.
"""Small TIFFs whose pages their data cannot give, on every road that reads a picture: each
refused at a bounded cost, and none taken for a success.

The files are made here: fax pages of 16384 x 16383 (1 GB at 32 bits) whose eight Group 4
strips all point at the same 256 bytes of garbage (442 bytes), and 2.1 KB of garbage as
Group 4 and two-dimensional Group 3 data (enough bytes to code every row, breaking off
before the last); and 16000 x 16000 RGB pages in files under 1 KB that no compression
could fill (none, LZW, PackBits, Deflate striped and tiled, JPEG). The roads: the worker's
"apply" (a failed result and no success) and "detail" (no picture: error 105 naming the photo), measured
in a running worker (the peak of its resident set above its level before the request);
`rastertool convert` (no picture, and a load error that is not 0), `ieconv -io` and
`viewtool shot` (exit status 1), each measured as a process of its own (wait4's peak
resident set, the tool run outside the fork servers). The bounds are generous: they catch
a road that takes the page (1 GB and a minute under the sanitizers), not a slow machine.
"""
import os
import shutil
import struct
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, measured_run, status_kb, worker_in  # noqa: E402

BUILD = os.path.abspath(sys.argv[1]) if __name__ == "__main__" else None
WORK = os.path.abspath("work")
MOST_SECONDS = 30
MOST_MB = 300


def garbage(n, seed=12345):
    x, b = seed, bytearray()
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        b.append(x >> 16 & 0xFF)
    return bytes(b)


def tiff(tags, blob):
    """A little-endian TIFF: blob at offset 8, then the directory of tags (tag, type,
    count, value); values that are lists go after the blob."""
    data = blob + b"\0" * (len(blob) % 2)
    extra, entries = b"", []
    after = 8 + len(data)
    for tag, kind, value in tags:
        if isinstance(value, list):
            packed = b"".join(struct.pack("<H" if kind == 3 else "<I", v) for v in value)
            packed += b"\0" * (len(packed) % 4)
            entries.append((tag, kind, len(value), after + len(extra)))
            extra += packed
        else:
            entries.append((tag, kind, 1, value))
    s = b"II*\0" + struct.pack("<I", after + len(extra)) + data + extra + struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        inline = kind == 3 and count == 1
        s += struct.pack("<HHIHH", tag, kind, count, value, 0) if inline else struct.pack("<HHII", tag, kind, count, value)
    return s + b"\0" * 4


def fax(comp, t4, w, h, rows_per_strip, strips, data):
    """A bilevel fax page; strips: how many strips point at the data (all at the same bytes)."""
    tags = [(256, 4, w), (257, 4, h), (258, 3, 1), (259, 3, comp), (262, 3, 0),
            (273, 4, [8] * strips if strips > 1 else 8), (277, 3, 1), (278, 4, rows_per_strip),
            (279, 4, [len(data)] * strips if strips > 1 else len(data))]
    if comp == 3:
        tags.append((292, 4, t4))
    return tiff(tags, data)


def rgb(comp, photometric, data, tiled=False):
    w = h = 16000
    tags = [(256, 4, w), (257, 4, h), (258, 3, [8, 8, 8]), (259, 3, comp), (262, 3, photometric), (277, 3, 3)]
    if tiled:
        tags += [(322, 4, w), (323, 4, h), (324, 4, 8), (325, 4, len(data))]
    else:
        tags += [(273, 4, 8), (278, 4, h), (279, 4, len(data))]
    return tiff(sorted(tags), data)


def lzw_codes():
    out, acc, bits = bytearray(), 0, 0
    for code in [256] + [0] * 600 + [257]:
        acc, bits = acc << 9 | code, bits + 9
        while bits >= 8:
            bits -= 8
            out.append(acc >> bits & 0xFF)
    if bits:
        out.append(acc << (8 - bits) & 0xFF)
    return bytes(out)


DEFLATE = zlib.compress(b"\x80" * 400000, 9)
JPEG = b"\xff\xd8\xff\xc0\x00\x11\x08\x3e\x80\x3e\x80\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00" + garbage(300)
FILES = {
    "shared_strips_g4.tif": fax(4, 0, 16384, 16383, 2048, 8, garbage(256)),
    "garbage_g4.tif": fax(4, 0, 16384, 16383, 16383, 1, garbage(2100)),
    "garbage_g3_2d.tif": fax(3, 1, 16384, 16383, 16383, 1, garbage(2100)),
    "claim_none.tif": rgb(1, 2, garbage(600)),
    "claim_lzw.tif": rgb(5, 2, lzw_codes()),
    "claim_packbits.tif": rgb(32773, 2, b"\x81\x00" * 300),
    "claim_deflate.tif": rgb(8, 2, DEFLATE),
    "claim_tiled.tif": rgb(8, 2, DEFLATE, tiled=True),
    "claim_jpeg.tif": rgb(7, 6, JPEG),
}
FAX = [n for n in FILES if not n.startswith("claim_")]


def tool_runs(env):
    tools = os.path.join(BUILD, "tools")
    out, shot = os.path.join(WORK, "out.bmp"), os.path.join(WORK, "shot.png")
    for name in FILES:
        path = os.path.join(WORK, name)
        runs = [("rastertool", [os.path.join(tools, "rastertool"), "convert", path, out]),
                ("ieconv -io", [os.path.join(tools, "ieconv"), "-io", path, out]),
                ("viewtool shot", [os.path.join(tools, "viewtool"), "shot", path, shot])]
        for label, args in runs:
            for f in (out, shot):
                if os.path.exists(f):
                    os.remove(f)
            code, seconds, peak, text = measured_run(args, env, WORK)
            expect(code == 1, "%s %s: refused (exit 1), got %r: %s" % (label, name, code, text[-200:]))
            if label == "rastertool":
                loaded = text.split("\n")[0].split()
                expect(len(loaded) == 8 and loaded[1:3] == ["0", "0"] and loaded[7] != "0",
                       "rastertool %s: no picture and a load error: %r" % (name, text[:100]))
            expect(seconds < MOST_SECONDS and peak < MOST_MB,
                   "%s %s: %.1f s, %d MB (at most %d s, %d MB)" % (label, name, seconds, peak, MOST_SECONDS, MOST_MB))
            expect(not os.path.exists(out) and not os.path.exists(shot), "%s %s wrote no picture" % (label, name))


def worker_runs(env):
    with worker_in(BUILD, os.path.join(WORK, "worker"), env) as (proc, host, photos):
        if host is None:
            return
        for name in FAX:
            src = os.path.join(photos, name)
            shutil.copy(os.path.join(WORK, name), src)
            sink = {"id": "filesink", "targetformat": "image/jpeg", "targetformatoptions": {"image/jpeg": {"quality": 0.9}}}
            requests = [
                ("apply", {"task": "apply", "procid": "c1", "recipeSrc": "app://presets/books/oracle/claims.pwk",
                           "source": src, "productID": 1, "options": {"imageSource": "folder"},
                           "recipe": {"items": [{"id": "plenwickfilesource"}, sink]}}),
                ("detail", {"task": "detail", "item": 0, "src": photos,
                            "recipe": [{"id": "plenwickfilesource", "filename": src}]}),
            ]
            for label, request in requests:
                if not os.path.exists(src):
                    shutil.copy(os.path.join(WORK, name), src)
                with open("/proc/%d/clear_refs" % proc.pid, "w") as f:
                    f.write("5")
                before = status_kb(proc.pid, "VmRSS")
                started = time.time()
                reply = host.ask(request, timeout_ms=300000)
                if label == "apply":
                    expect(reply is not None and reply.get("success") == [] and len(reply.get("failed", [])) == 1,
                           "apply %s: a failed result and no success, got %r" % (name, reply))
                else:
                    # No picture: the photo cannot be read, which the reply names.
                    expect(reply == {"error": {"code": 105, "extra": src}},
                           "detail %s: error 105 naming the photo, got %r" % (name, reply))
                seconds = time.time() - started
                grew = (status_kb(proc.pid, "VmHWM") - before) // 1024
                expect(seconds < MOST_SECONDS and grew < MOST_MB,
                       "%s %s: %.1f s, %d MB above the worker's level (at most %d s, %d MB)"
                       % (label, name, seconds, grew, MOST_SECONDS, MOST_MB))


def main():
    os.makedirs(WORK)
    for name, data in FILES.items():
        expect(len(data) < 2600, "%s is small: %d bytes" % (name, len(data)))
        with open(os.path.join(WORK, name), "wb") as f:
            f.write(data)
    # Each process measured alone: outside the fork servers, without the leak scan's cost.
    env = {k: v for k, v in os.environ.items() if k != "PWK_TOOL_SERVERS"}
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    tool_runs(env)
    worker_runs(env)
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("claim fax roads: %d files on 5 roads refused cheaply" % len(FILES))


if __name__ == "__main__":
    main()
