# oracle test: ctest runs it in a temporary folder, given the build folder.
"""A legal fax page of one row of 268,435,455 white pixels (made by PIL with libtiff's Group 4
coder: 126 bytes; and as two-dimensional Group 3 by hand), on every road that reads a
picture, at the cost of its picture and not of buffers the row's width sizes (the decoder's
lists of changes, the sample rows, the loader's rows: once 2 to 5 GB each road).

The 1-bit picture is 32 MB, the 32-bit bitmap the worker's raster library needs 1 GB.
`ieconv -io` (the image library's 1-bit page, written as a BMP), the worker's loader
(`rastertool convert`, 32-bit) and the view (`viewtool shot`) are measured as processes of their own (wait4's peak resident
set); the worker's "apply" in a running worker (the peak of its resident set
above its level before the request, and its level once it has been idle, which must come
back near where it was: the worker gives back what a request took). The bounds are
generous (the sanitizers' own costs), far below what the row's width cost.
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, measured_run, status_kb, worker_in  # noqa: E402

BUILD = os.path.abspath(sys.argv[1]) if __name__ == "__main__" else None
WORK = os.path.abspath("work")
W = 268435455
PICTURE_MB = (W + 7) // 8 >> 20  # 32
WIDE_MB = W * 4 >> 20            # 1024


def g3_2d_row():
    """A little-endian TIFF of the one-row page, two-dimensional Group 3: an EOL with the tag
    of a two-dimensional row, then V0 (the row is the white row above it)."""
    data = bytes([0x00, 0x14, 0x00, 0x00])  # 000000000001 0 1, zero fill
    tags = [(256, 4, W), (257, 4, 1), (258, 3, 1), (259, 3, 3), (262, 3, 0), (273, 4, 8), (277, 3, 1),
            (278, 4, 1), (279, 4, len(data)), (292, 4, 1)]
    s = b"II*\0" + struct.pack("<I", 8 + len(data)) + data + struct.pack("<H", len(tags))
    for tag, kind, value in tags:
        s += struct.pack("<HHIHH", tag, kind, 1, value, 0) if kind == 3 else struct.pack("<HHII", tag, kind, 1, value)
    return s + b"\0" * 4


def make_files():
    os.makedirs(WORK)
    # In a process of its own: PIL's coder takes gigabytes for this row, and a process's peak
    # passes on to the children it starts (the tools measured below).
    subprocess.run(["/usr/bin/python3", "-c", "import sys; from PIL import Image; "
                    "Image.new('1', (%d, 1), 0).save(sys.argv[1], compression='group4')" % W,
                    os.path.join(WORK, "row_g4.tif")], check=True)
    with open(os.path.join(WORK, "row_g3_2d.tif"), "wb") as f:
        f.write(g3_2d_row())
    for name in ("row_g4.tif", "row_g3_2d.tif"):
        expect(os.path.getsize(os.path.join(WORK, name)) < 200, "%s is small" % name)
    return ["row_g4.tif", "row_g3_2d.tif"]


def tool_runs(env, names):
    tools = os.path.join(BUILD, "tools")
    out = os.path.join(WORK, "out.bmp")
    for name in names:
        path = os.path.join(WORK, name)
        # The image library's own page: 1 bit a pixel, written as a 1-bit BMP.
        code, seconds, peak, text = measured_run([os.path.join(tools, "ieconv"), "-io", path, out], env, WORK)
        expect(code == 0 and os.path.exists(out) and os.path.getsize(out) >= W // 8,
               "ieconv -io %s: the page written (exit %r): %s" % (name, code, text[-200:]))
        expect(peak < 4 * PICTURE_MB + 160, "ieconv -io %s: %d MB at the peak (at most %d)"
               % (name, peak, 4 * PICTURE_MB + 160))
        if os.path.exists(out):
            os.remove(out)
        # The worker's loader: the 32-bit picture (rastertool writes it as a 32-bit BMP).
        code, seconds, peak, text = measured_run([os.path.join(tools, "rastertool"), "convert", path, out], env, WORK)
        loaded = text.split("\n")[0].split()
        expect(code == 0 and loaded[1:3] == [str(W), "1"], "rastertool %s: the page loaded: %r" % (name, text[:100]))
        expect(peak < WIDE_MB + 8 * PICTURE_MB, "rastertool %s: %d MB at the peak (at most %d)"
               % (name, peak, WIDE_MB + 8 * PICTURE_MB))
        if os.path.exists(out):
            os.remove(out)
        # The view: the 1-bit page in its bitmap, drawn zoomed into its client area (its
        # mappings between screen and bitmap positions once held an entry per column).
        shot = os.path.join(WORK, "shot.png")
        code, seconds, peak, text = measured_run([os.path.join(tools, "viewtool"), "shot", path, shot], env, WORK)
        expect(code == 0 and os.path.exists(shot), "viewtool shot %s: a frame (exit %r): %s" % (name, code, text[-200:]))
        expect(peak < 4 * PICTURE_MB + 160, "viewtool shot %s: %d MB at the peak (at most %d)"
               % (name, peak, 4 * PICTURE_MB + 160))
        if os.path.exists(shot):
            os.remove(shot)


def worker_runs(env, names):
    with worker_in(BUILD, os.path.join(WORK, "worker"), env) as (proc, host, photos):
        if host is None:
            return
        for name in names:
            src = os.path.join(photos, name)
            shutil.copy(os.path.join(WORK, name), src)
            # The picture loaded and handed to a PNG sink (which may refuse a row of this width:
            # the load is what is measured).
            request = {"task": "apply", "procid": "w1", "recipeSrc": "app://presets/books/oracle/row.pwk",
                       "source": src, "productID": 1, "options": {"imageSource": "folder"},
                       "recipe": {"items": [{"id": "plenwickfilesource"},
                                            {"id": "filesink", "targetformat": "image/png"}]}}
            time.sleep(3)
            with open("/proc/%d/clear_refs" % proc.pid, "w") as f:
                f.write("5")
            before = status_kb(proc.pid, "VmRSS")
            reply = host.ask(request, timeout_ms=300000)
            grew = (status_kb(proc.pid, "VmHWM") - before) // 1024
            expect(reply is not None and len(reply.get("success", [])) + len(reply.get("failed", [])) == 1,
                   "apply %s: answered, got %r" % (name, reply))
            expect(grew < WIDE_MB + 8 * PICTURE_MB, "apply %s: %d MB above the worker's level (at most %d)"
                   % (name, grew, WIDE_MB + 8 * PICTURE_MB))
            # Idle for longer than the worker waits before it gives back what requests took.
            time.sleep(5)
            after = status_kb(proc.pid, "VmRSS")
            expect((after - before) // 1024 < 2 * PICTURE_MB, "apply %s: the worker holds %d MB more after it"
                   % (name, (after - before) // 1024))
            # Its detail is answered as well: the picture, or an error reply that says why none
            # can be sent (the host would otherwise wait for ever).
            got = host.frames({"task": "detail", "item": 0, "src": photos,
                               "recipe": [{"id": "plenwickfilesource", "filename": src}]}, timeout_ms=300000)
            expect(got is not None and (got[0] == "image/png" or "error" in json.loads(got[1])),
                   "detail %s: a picture or an error reply, got %r" % (name, got and (got[0], got[1][:200])))


def main():
    names = make_files()
    # Each process measured alone, outside the fork servers, without the leak scan; the
    # address sanitizer keeps no freed memory aside, as the C library does not either.
    env = {k: v for k, v in os.environ.items() if k != "PWK_TOOL_SERVERS"}
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0:quarantine_size_mb=0").lstrip(":")
    tool_runs(env, names)
    worker_runs(env, names)
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("fax wide row: %d pages on ieconv, the worker's loader, the view and apply at the cost of their picture"
          % len(names))


if __name__ == "__main__":
    main()
