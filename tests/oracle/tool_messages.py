#!/usr/bin/python3
# oracle test: ctest runs it in a temporary folder, given the build folder.
"""What the tools a person runs say: every tool answers --help and -h with its usage on
standard output and exit code 0, and wrong usage with the usage on standard error and exit
code 2; the failures below end with a non-zero exit code and one line on standard error
that says what was wrong. Fixtures are made with Python's imaging library.

Usage: tool_messages.py <build dir>   (run in an empty folder)
"""
import os
import subprocess
import sys
import tempfile
import time

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = ["ieconv", "viewtool", "dnmeta", "rastertool", "presets", "json-tool", "vfs-cat", "dnf-dump", "fxapply",
         "sdftool", "dragdrop", "bmp-roundtrip"]
PWK_REQUEST = os.path.join(REPO, "tools", "pwk-request")


def program(name):
    if name == "pwk-request":
        return ["/usr/bin/python3", PWK_REQUEST]
    if name == "plenwick-worker":
        return [os.path.join(BUILD, "plenwick-worker")]
    return [os.path.join(BUILD, "tools", name)]


def run(name, *args, env=None):
    # A worker that starts in spite of its options serves until it is stopped: cut short
    # (killed by subprocess.run), it shows as exit code None.
    try:
        return subprocess.run(program(name) + list(args), capture_output=True,
                              timeout=30 if name == "plenwick-worker" else 120, env=dict(os.environ, **(env or {})))
    except subprocess.TimeoutExpired as e:
        return subprocess.CompletedProcess(e.cmd, None, e.stdout or b"", e.stderr or b"")


def text(data):
    return data.decode("utf-8", "replace")


# ---- --help, -h and wrong usage, for every tool ----------------------------------------

for name in TOOLS + ["pwk-request", "plenwick-worker"]:
    path = program(name)[-1]
    if not os.path.exists(path):
        expect(False, "%s is not built (%s)" % (name, path))
        continue
    for flag in ("--help", "-h"):
        r = run(name, flag)
        expect(r.returncode == 0, "%s %s exits %r, not 0: %r" % (name, flag, r.returncode, text(r.stderr)[-300:]))
        expect(text(r.stdout).lower().startswith("usage:"), "%s %s prints the usage on stdout: %r"
               % (name, flag, text(r.stdout)[:200]))
        expect(r.stderr == b"", "%s %s writes nothing to stderr: %r" % (name, flag, text(r.stderr)[-300:]))
    if name == "plenwick-worker":
        continue  # without arguments it serves: that is its use
    # Wrong usage: no arguments at all.
    r = run(name)
    expect(r.returncode == 2, "%s without arguments exits %d, not 2" % (name, r.returncode))
    expect("usage:" in text(r.stderr).lower(), "%s without arguments: the usage on stderr: %r"
           % (name, text(r.stderr)[:200]))
    expect(r.stdout == b"", "%s without arguments: nothing on stdout: %r" % (name, text(r.stdout)[:200]))

# --help after other arguments asks for the usage too.
r = run("ieconv", "in.jpg", "out.png", "--help")
expect(r.returncode == 0 and text(r.stdout).startswith("usage: ieconv"), "ieconv IN OUT --help: %r" % (r,))

# ---- Failures: one line on stderr, a non-zero exit ---------------------------------------

work = os.getcwd()
Image.new("RGB", (32, 24), (200, 100, 50)).save("photo.jpg", quality=90)
Image.new("RGB", (8, 6), (10, 20, 30)).save("small.bmp")
with open("notapicture.png", "wb") as f:
    f.write(b"this is text, not a picture\n" * 4)
with open("photo.jpg", "rb") as f:
    photo = f.read()
# A JPEG cut inside its EXIF segment.
exif = Image.Exif()
exif[0x010F] = "Maker"
exif[0x010E] = "a description long enough to cut the segment in the middle"
Image.new("RGB", (32, 24), (200, 100, 50)).save("exif.jpg", quality=90, exif=exif)
with open("exif.jpg", "rb") as f:
    exif_jpg = f.read()
with open("cut-exif.jpg", "wb") as f:
    f.write(exif_jpg[:exif_jpg.index(b"Exif\0\0") + 40])

worker_tmp = tempfile.mkdtemp(prefix="pwk-tool-messages-", dir=work)
with open("notes.md", "w") as f:
    f.write("# not a picture\n")


def loopback_ports(count):
    """count consecutive loopback ports, free when looked at; the sockets that held them are
    closed (keep=False) or returned listening (keep=True)."""
    import socket
    for _ in range(200):
        first = socket.socket()
        first.bind(("127.0.0.1", 0))
        base = first.getsockname()[1]
        held = [first]
        try:
            for k in range(1, count):
                s = socket.socket()
                held.append(s)
                s.bind(("127.0.0.1", base + k))
        except OSError:
            for s in held:
                s.close()
            continue
        return base, held
    raise RuntimeError("no free loopback ports")


free_port, held = loopback_ports(2)
for s in held:
    s.close()
busy_port, busy = loopback_ports(2)
for s in busy:
    s.listen()

# Saves, pages and depths of rastertool and ieconv: a one-page TIFF, a one-image icon, a
# one-page DCX (its page a PCX of PIL's), kept byte for byte by the refusals below.
Image.new("RGB", (16, 12), (40, 80, 120)).save("one_page.tif")
Image.new("RGBA", (16, 16), (40, 80, 120, 255)).save("one_image.ico", sizes=[(16, 16)])
Image.new("P", (8, 8), 1).save("one_frame.gif")
Image.new("RGB", (16, 12), (40, 80, 120)).save("one_page.pcx")
with open("one_page.pcx", "rb") as f, open("one_page.dcx", "wb") as dcx:
    dcx.write((987654321).to_bytes(4, "little") + (12).to_bytes(4, "little") + bytes(4) + f.read())
# One picture in each format ieconv reads that holds one image (PIL writes them; ImageMagick
# the WBMP and the Photoshop document), and a GIF of two frames: an index, page or frame past
# what the file holds is refused with what it has, on every road that reads it.
one = Image.new("RGB", (16, 12), (40, 80, 120))
ONE_IMAGE = ["bmp", "pcx", "tga", "ppm", "pgm", "pbm", "pnm", "jpg", "png", "jp2"]
for e in ONE_IMAGE:
    (one.convert("L") if e == "pgm" else one.convert("1") if e == "pbm" else one).save(
        "one." + e, format="PPM" if e == "pnm" else None)
for e in ("wbmp", "psd"):
    subprocess.run(["/usr/bin/convert", "one.png", "one." + e], check=True)
ONE_IMAGE.append("wbmp")
Image.new("P", (8, 8), 1).save("two_frames.gif", save_all=True, append_images=[Image.new("P", (8, 8), 2)])
kept_bytes = {n: open(n, "rb").read() for n in ["one_page.tif", "one_image.ico", "one_page.dcx", "one_frame.gif",
                                                "two_frames.gif", "one.psd"] + ["one." + e for e in ONE_IMAGE]}

# (name, arguments, exit code, words the line must hold, files that must not be there)
CASES = [
    ("dnmeta", ["copy", "missing.jpg", "copy-target.jpg"], 1, ["missing.jpg", "No such file"], []),
    ("ieconv", ["-scale", "1/0", "photo.jpg", "scaled0.ppm"], 2, ["-scale 1/0", "1/8"], ["scaled0.ppm"]),
    ("ieconv", ["-scale", "1/3", "photo.jpg", "scaled3.ppm"], 2, ["-scale 1/3"], ["scaled3.ppm"]),
    ("ieconv", ["-scale", "half", "photo.jpg", "scaledh.ppm"], 2, ["-scale half"], ["scaledh.ppm"]),
    ("rastertool", ["convert", "missing.png", "conv1.bmp"], 1, ["missing.png", "No such file"], ["conv1.bmp"]),
    ("rastertool", ["convert", "notapicture.png", "conv2.bmp"], 1, ["notapicture.png", "damaged"], ["conv2.bmp"]),
    ("rastertool", ["convert", "small.bmp", "conv3.xyz"], 1, ["conv3.xyz", "no image saver", ".xyz"], ["conv3.xyz"]),
    ("rastertool", ["convert", "small.bmp", "conv4"], 1, ["conv4", "no extension"], ["conv4"]),
    ("plenwick-worker", ["-portRangeStart", "48400", "-portRangeEnd", "48300"], 1,
     ["48400-48300", "empty"], []),
    ("plenwick-worker", ["-portRangeStart", "abc"], 1, ["-portRangeStart abc", "not a port number"], []),
    ("plenwick-worker", ["-portRangeStart", "abc", "-portRangeEnd", "48300"], 1, ["-portRangeStart abc"], []),
    ("plenwick-worker", ["-mode", "thumbnial"], 1, ["-mode thumbnial", "io or thumbnail"], []),
    ("pwk-request", ["--tmpdir", worker_tmp, "@missing.json"], 2, ["missing.json", "No such file"], []),
    ("pwk-request", ["--tmpdir", worker_tmp, '{"task": "keepalive"'], 2, ["not JSON"], []),
    ("pwk-request", ["--tmpdir", worker_tmp, "--port", "99999", '{"task": "keepalive"}'], 2, ["--port 99999"], []),
    # A file that gives nothing must not pass for one with nothing in it.
    ("dnmeta", ["lists", "/nonexist"], 1, ["/nonexist", "No such file"], []),
    ("dnmeta", ["lists", "notes.md"], 1, ["notes.md", "no metadata reader", "JPEG"], []),
    # dnmeta's readings of a JPEG cut inside its EXIF segment name the damage.
    *[("dnmeta", [command, "cut-exif.jpg"], 1, ["cut-exif.jpg", "ends at byte", "inside its APP1 segment"], [])
      for command in ("lists", "exif", "segments", "dump", "iptc", "xmp", "tiff", "resources")],
    ("dnmeta", ["exif", "--json", "cut-exif.jpg"], 1, ["cut-exif.jpg", "inside its APP1 segment"], []),
    ("dnmeta", ["copy", "cut-exif.jpg", "copy-target.jpg"], 1, ["cut-exif.jpg", "inside its APP1 segment"], []),
    # IPTC values their datasets cannot hold: refused, never dropped in silence.
    ("dnmeta", ["iptc-write", "photo.jpg", "iptc.jpg", "--set", "RecordVersion=70000"], 2,
     ["RecordVersion=70000", "0 to 65535"], ["iptc.jpg"]),
    ("dnmeta", ["iptc-write", "photo.jpg", "iptc.jpg", "--set", "ModelVersion=4x"], 2, ["ModelVersion=4x"],
     ["iptc.jpg"]),
    ("dnmeta", ["iptc-write", "photo.jpg", "iptc.jpg", "--set", "Urgency=12"], 2, ["Urgency=12", "one digit"],
     ["iptc.jpg"]),
    ("dnmeta", ["iptc-write", "photo.jpg", "iptc.jpg", "--set", "DateCreated=20201301"], 2,
     ["DateCreated=20201301", "YYYYMMDD"], ["iptc.jpg"]),
    ("ieconv", ["info", "/nonexist"], 1, ["/nonexist", "No such file"], []),
    ("ieconv", ["info", "notapicture.png"], 1, ["notapicture.png", "not a picture"], []),
    ("presets", ["list", "frame", "--app", "/nonexist"], 1, ["--app /nonexist", "No such file"], []),
    ("vfs-cat", ["-p", "/nonexistdir", "res://Logo"], 1, ["-p /nonexistdir", "No such file"], []),
    ("viewtool", ["gallery", "/nonexistdir/x.png"], 1, ["cannot write /nonexistdir/x.png"], []),
    # Options the saver cannot read.
    ("rastertool", ["convert", "photo.jpg", "opt.png", "--options", "{bad"], 2, ["--options {bad", "JSON object"],
     ["opt.png"]),
    ("rastertool", ["convert", "photo.jpg", "opt.png", "--options", "[1]"], 2, ["--options [1]"], ["opt.png"]),
    # Every number an option takes is read whole and in its range: wrong usage otherwise.
    ("ieconv", ["-quality", "500", "photo.jpg", "q.jpg"], 2, ["-quality 500", "1 to 100"], ["q.jpg"]),
    ("ieconv", ["-quality", "-3", "photo.jpg", "q.jpg"], 2, ["-quality -3"], ["q.jpg"]),
    ("ieconv", ["-quality", "12abc", "photo.jpg", "q.jpg"], 2, ["-quality 12abc"], ["q.jpg"]),
    ("ieconv", ["-quality", "0", "photo.jpg", "q.jpg"], 2, ["-quality 0"], ["q.jpg"]),
    ("ieconv", ["-rate", "2", "photo.jpg", "q.jp2"], 2, ["-rate 2"], ["q.jp2"]),
    ("ieconv", ["-rate", "nan", "photo.jpg", "q.jp2"], 2, ["-rate nan"], ["q.jp2"]),
    ("ieconv", ["-page", "1x", "photo.jpg", "q.png"], 2, ["-page 1x"], ["q.png"]),
    ("ieconv", ["-insert", "-1", "photo.jpg", "q.tif"], 2, ["-insert -1"], ["q.tif"]),
    ("ieconv", ["-delete", "one", "q.tif"], 2, ["-delete one"], []),
    ("ieconv", ["-tags", "photo.jpg", "-page", "2x"], 2, ["-page 2x"], []),
    ("ieconv", ["render", "photo.jpg", "r.png", "20x20", "-gamma", "0"], 2, ["-gamma 0"], ["r.png"]),
    ("ieconv", ["transition", "photo.jpg", "photo.jpg", "1", "2", "frames", "-seed", "7s"], 2, ["-seed 7s"], []),
    ("ieconv", ["transition", "photo.jpg", "photo.jpg", "1", "2", "frames", "-background", "red"], 2,
     ["-background red", "RRGGBB"], []),
    # One failure, one line: a frame folder that is not there, a canvas name of no format.
    ("ieconv", ["transition", "photo.jpg", "photo.jpg", "1", "2", "/nonexistdir"], 1,
     ["cannot write /nonexistdir/frame0000.png"], []),
    ("ieconv", ["canvas-gallery", "gallery.gif"], 1, ["cannot write gallery.gif", ".png nor .ppm"], ["gallery.gif"]),
    ("ieconv", ["render", "photo.jpg", "/nonexistdir/r.png", "20x20"], 1, ["cannot write /nonexistdir/r.png"], []),
    ("ieconv", ["canvas-shape", "plain", "20", "2O", "1", "line", "0", "0", "5", "5", "s.png"], 2, ["H 2O"],
     ["s.png"]),
    ("dnmeta", ["copy", "photo.jpg", "d.jpg", "--dpi", "abc"], 2, ["--dpi abc", "1 to 65535"], []),
    ("dnmeta", ["copy", "photo.jpg", "d.jpg", "--dpi", "-72"], 2, ["--dpi -72"], []),
    ("json-tool", ["zone", "Europe/Berlin", "abc"], 2, ["YEAR abc", "1 to 9999"], []),
    ("json-tool", ["java", "12abc"], 2, ["MILLIS 12abc"], []),
    ("rastertool", ["resize", "small.bmp", "rs.bmp", "10", "1O"], 2, ["H 1O"], ["rs.bmp"]),
    ("rastertool", ["shadow", "small.bmp", "sh.bmp", "4", "300"], 2, ["ALPHA 300", "0 to 255"], ["sh.bmp"]),
    ("rastertool", ["tone", "small.bmp", "t.bmp", "bc", "10", "5x"], 2, ["bc value 5x"], ["t.bmp"]),
    ("rastertool", ["convert", "photo.jpg", "sz.png", "--size", "10x-4"], 2, ["--size 10x-4"], ["sz.png"]),
    ("presets", ["asset", "app://x", "96xx", "a.png"], 2, ["WxH 96xx"], ["a.png"]),
    ("fxapply", ["--random", "12abc", "3"], 2, ["SEED 12abc"], []),
    ("fxapply", ["--random", "1", "-3"], 2, ["COUNT -3"], []),
    ("sdftool", ["shade", "innerglow", "small.bmp", "sd.bmp", "FF0000", "3", "255"], 2, ["COLOR FF0000", "AARRGGBB"],
     ["sd.bmp"]),
    ("viewtool", ["dxf", "in.dxf", "dxf.png", "800", "6OO"], 2, ["H 6OO"], ["dxf.png"]),
    ("viewtool", ["shot", "photo.jpg", "shot.png", "--zoom", "abc"], 2, ["--zoom abc"], ["shot.png"]),
    # Saver options of an unknown name or of a wrong type or range are refused, not dropped
    # for the defaults (the lowest JPEG quality for a text, the default for a misspelt key).
    ("rastertool", ["convert", "photo.jpg", "o1.jpg", "--options", '{"quality":"abc"}'], 2,
     ["--options", '"quality" of the jpg saver is a number'], ["o1.jpg"]),
    ("rastertool", ["convert", "photo.jpg", "o2.jpg", "--options", '{"qualty":0.1}'], 2,
     ['"qualty" is no option of the jpg saver', '"quality"'], ["o2.jpg"]),
    ("rastertool", ["convert", "photo.jpg", "o3.jpg", "--options", '{"progressive":"yes"}'], 2, ["true or false"],
     ["o3.jpg"]),
    ("rastertool", ["convert", "photo.jpg", "o4.png", "--options", '{"filter":"median"}'], 2, ['"filter"', '"paeth"'],
     ["o4.png"]),
    ("rastertool", ["convert", "photo.jpg", "o5.png", "--options", '{"text":"x"}'], 2, ['"text"'], ["o5.png"]),
    ("rastertool", ["convert", "photo.jpg", "o6.png", "--options", '{"interlaced":"yes"}'], 2, ["true or false"],
     ["o6.png"]),
    ("rastertool", ["convert", "photo.jpg", "o7.bmp", "--options", '{"quality":0.5}'], 2, ["reads none"], ["o7.bmp"]),
    # Pages, images and depths a file or a writer does not have: refused before anything is
    # written (-delete rewrote the file whole, -bits 7 wrote a 24-bit icon), said as what
    # they are (not a record of empty fields, nor "cannot read").
    ("ieconv", ["-delete", "5", "one_page.tif"], 1, ["one_page.tif", "no page 5", "1 page"], []),
    ("ieconv", ["-page", "9", "one_page.tif", "p9.png"], 1, ["one_page.tif", "no page 9"], ["p9.png"]),
    ("ieconv", ["-index", "9", "one_image.ico", "i9.png"], 1, ["one_image.ico", "no image 9"], ["i9.png"]),
    ("ieconv", ["-index", "3", "one_page.dcx", "i3.png"], 1, ["one_page.dcx", "no page 3"], ["i3.png"]),
    ("ieconv", ["-sub", "3", "one_page.tif", "s3.png"], 1, ["one_page.tif", "no sub-IFD 3"], ["s3.png"]),
    ("ieconv", ["-tile", "3", "one_page.tif", "t3.png"], 1, ["one_page.tif", "no tile 3"], ["t3.png"]),
    ("ieconv", ["-io", "-frame", "5", "one_frame.gif", "f5.png"], 1, ["one_frame.gif", "no frame or page 5"],
     ["f5.png"]),
    ("ieconv", ["-io", "-frame", "2", "one_page.tif", "f2.png"], 1, ["one_page.tif", "no frame or page 2"], ["f2.png"]),
    ("ieconv", ["-frame", "5", "-raw", "one_frame.gif", "f5r.png"], 1, ["one_frame.gif", "no frame 5"], ["f5r.png"]),
    ("ieconv", ["-page", "9", "two_frames.gif", "p9gif.png"], 1, ["two_frames.gif", "no frame or page 9", "has 2"],
     ["p9gif.png"]),
    ("ieconv", ["-page", "9", "-raw", "two_frames.gif", "p9raw.png"], 1, ["two_frames.gif", "no frame 9", "2 frames"],
     ["p9raw.png"]),
    ("ieconv", ["-io", "-page", "9", "two_frames.gif", "p9io.png"], 1, ["two_frames.gif", "no frame or page 9"],
     ["p9io.png"]),
    ("ieconv", ["-io", "-page", "2", "one_page.tif", "p2tif.png"], 1, ["one_page.tif", "no frame or page 2"],
     ["p2tif.png"]),
    ("ieconv", ["-page", "2", "one.psd", "p2psd.png"], 1, ["one.psd", "no frame or page 2"], ["p2psd.png"]),
    ("ieconv", ["-frame", "2", "-raw", "one.psd", "f2psd.png"], 1, ["one.psd", "no frame 2", "one image"],
     ["f2psd.png"]),
    ("ieconv", ["-frame", "2", "-raw", "one.png", "f2png.png"], 1, ["one.png", "no frame 2", "one image"],
     ["f2png.png"]),
    ("ieconv", ["-page", "4", "one_image.ico", "p4.png"], 1, ["one_image.ico", "no image 4"], ["p4.png"]),
    ("ieconv", ["-page", "3", "one_page.dcx", "p3.png"], 1, ["one_page.dcx", "no page 3"], ["p3.png"]),
    ("ieconv", ["-page", "3", "-index", "2", "one_page.dcx", "p3.png"], 2, ["-page and -index"], ["p3.png"]),
    # -index where the road does not take it: said, not dropped.
    ("ieconv", ["-index", "2", "one_page.tif", "i2.png"], 2, ["-index 2", "-page"], ["i2.png"]),
    ("ieconv", ["-index", "2", "two_frames.gif", "i2.png"], 2, ["-index 2", "taken only"], ["i2.png"]),
    ("ieconv", ["-index", "2", "-io", "photo.jpg", "i2.png"], 2, ["-index 2", "taken only"], ["i2.png"]),
    ("ieconv", ["-index", "2", "photo.jpg", "photo.jpg", "i2.ps"], 2, ["-index 2", "taken only"], ["i2.ps"]),
    ("ieconv", ["-frame", "1", "-raw", "-bogus", "two_frames.gif", "b.png"], 2, ["-bogus"], ["b.png"]),
    ("ieconv", ["-bits", "7", "photo.jpg", "b7.ico"], 2, ["-bits 7", "1, 4, 8, 24 or 32"], ["b7.ico"]),
    ("ieconv", ["photo.jpg", "b2.ico", "-sizes", "16", "-bits", "32,8"], 2, ["-bits 32,8", "more depths"], ["b2.ico"]),
    ("ieconv", ["-sizes", "300", "photo.jpg", "s300.ico"], 2, ["-sizes 300", "1 to 256"], ["s300.ico"]),
    ("ieconv", ["-bits", "7", "photo.jpg", "b7.bmp"], 2, ["-bits 7"], ["b7.bmp"]),
    ("ieconv", ["-bits", "32", "photo.jpg", "b32.pcx"], 2, ["-bits 32", "1, 4, 8 or 24"], ["b32.pcx"]),
    ("ieconv", ["-bits", "16", "photo.jpg", "b16.tga"], 2, ["-bits 16"], ["b16.tga"]),
    ("ieconv", ["-bits", "16", "photo.jpg", "b16.pnm"], 2, ["-bits 16", "24 or 48"], ["b16.pnm"]),
    ("ieconv", ["-bits", "8", "photo.jpg", "b8.png"], 2, ["-bits 8", "no bit depth"], ["b8.png"]),
    ("ieconv", ["-bits", "8", "-io", "photo.jpg", "io8.bmp"], 2, ["-bits", "taken only"], ["io8.bmp"]),
    ("ieconv", ["-bits", "8", "photo.jpg", "photo.jpg", "b8.ps"], 2, ["-bits", "taken only"], ["b8.ps"]),
    # The worker: numbers out of range, and ports it cannot bind, each with its cause.
    ("plenwick-worker", ["-portRangeStart", "70000", "-portRangeEnd", "70010"], 1, ["-portRangeStart 70000", "1-65535"],
     []),
    ("plenwick-worker", ["-portRangeEnd", "99999"], 1, ["-portRangeEnd 99999", "1-65535"], []),
    ("plenwick-worker", ["-workerThreads", "0"], 1, ["-workerThreads 0"], []),
    ("plenwick-worker", ["-devPort", "70000"], 1, ["-devPort 70000"], []),
    # [start, end) holds one port: the control server finds none.
    ("plenwick-worker", ["-portRangeStart", str(free_port), "-portRangeEnd", str(free_port + 1)], 2,
     ["control server", "holds 1 port", "end port is never drawn"], []),
    # Every port of the range taken.
    ("plenwick-worker", ["-portRangeStart", str(busy_port), "-portRangeEnd", str(busy_port + 2)], 2,
     ["service server", "%d-%d" % (busy_port, busy_port + 2), "Address already in use"], []),
]

for e in ONE_IMAGE:
    CASES += [("ieconv", ["-index", "5", "one." + e, "i5_%s.png" % e], 1, ["one." + e, "no image 5", "one image"],
               ["i5_%s.png" % e]),
              ("ieconv", ["-page", "3", "one." + e, "p3_%s.bmp" % e], 1, ["one." + e, "no page 3", "one image"],
               ["p3_%s.bmp" % e])]

# Numbers read whole and in range wherever a tool reads them (arguments, step scripts); a
# zone that is not there; a failed web request; a package folder or a mask or frame the
# recipe names that is not there.
import json  # noqa: E402
with open("mask-missing.json", "w") as f:
    json.dump([{"id": "mask", "filename": "Sample-mask.png", "channel": "red"}], f)
with open("frame-missing.json", "w") as f:
    json.dump([{"id": "frame", "dpi": 96, "filename": "Nowhere.ini"}], f)
with open("plain.json", "w") as f:
    json.dump([{"id": "filesink", "targetformat": "image/png"}], f)
for d in ("fxout-mask", "fxout-frame", "fxout-p"):
    os.makedirs(d, exist_ok=True)
with open("vect.txt", "w") as f:
    f.write("tool line\npress 10 10abc\nrelease 40 40\n")
CASES += [
    ("sdftool", ["contour", "inner", "abc", "px", "small.bmp", "c1.bmp"], 2, ["WIDTH abc"], ["c1.bmp"]),
    ("sdftool", ["contour", "inner", "5x", "px", "small.bmp", "c1.bmp"], 2, ["WIDTH 5x"], ["c1.bmp"]),
    ("sdftool", ["contour", "inner", "-5", "px", "small.bmp", "c1.bmp"], 2, ["WIDTH -5"], ["c1.bmp"]),
    ("sdftool", ["glow", "outer", "2", "mm", "small.bmp", "c1.bmp", "72dpi"], 2, ["DPI 72dpi"], ["c1.bmp"]),
    ("sdftool", ["glow", "outer", "2", "px", "small.bmp", "c1.bmp", "72", "2"], 2, ["OPACITY 2", "0 to 1"], ["c1.bmp"]),
    ("viewtool", ["shot", "photo.jpg", "shot.png", "--events", "vect.txt", "--at", "abc"], 2, ["--at abc"],
     ["shot.png"]),
    ("viewtool", ["shot", "photo.jpg", "shot.png", "--events", "vect.txt", "--at", "12abc"], 2, ["--at 12abc"],
     ["shot.png"]),
    ("viewtool", ["shot", "photo.jpg", "shot.png", "--size", "10x10abc"], 2, ["--size 10x10abc", "WxH"],
     ["shot.png"]),
    ("viewtool", ["shot", "photo.jpg", "shot.png", "--size", "0x10"], 2, ["--size 0x10"], ["shot.png"]),
    ("viewtool", ["shot", "photo.jpg", "shot.png", "--view", "3,4y"], 2, ["--view 3,4y"], ["shot.png"]),
    ("viewtool", ["shot", "photo.jpg", "shot.png", "--transition", "1", "--at", "5", "--size", "10x10abc"], 2,
     ["--size 10x10abc"], ["shot.png"]),
    ("viewtool", ["shot", "photo.jpg", "shot.png", "--transition", "1", "--at", "5ms"], 2, ["--at 5ms"], ["shot.png"]),
    ("viewtool", ["shot", "--vector", "--events", "vect.txt", "shot.png", "--size", "10x10abc"], 2,
     ["--size 10x10abc"], ["shot.png"]),
    ("viewtool", ["shot", "--vector", "--events", "vect.txt", "shot.png"], 1, ["line 2", "10abc"], ["shot.png"]),
    # A step script is read whole before any step runs: nothing is painted or saved.
    ("viewtool", ["steps", "image 1O 10; paint st.png"], 2, ["image 1O 10", "1O"], ["st.png"]),
    ("viewtool", ["steps", "image 10 10; paint st.png; rotate-crop 3O"], 2, ["rotate-crop 3O"], ["st.png"]),
    ("viewtool", ["steps", "image 10 10; paint st.png; fill FF00ZZ"], 2, ["fill FF00ZZ"], ["st.png"]),
    ("viewtool", ["steps", "image 10 10; save-layers st.lyr; print 0 0 1 1abc"], 2, ["1abc"], ["st.lyr"]),
    ("viewtool", ["steps", "image 10 10; paint st.png; layer 5 5 1"], 2, ["layer 5 5 1"], ["st.png"]),
    ("viewtool", ["steps", "image 10 10; paint st.png; bogus 1"], 2, ["bogus"], ["st.png"]),
    ("json-tool", ["iso", "2020-01-01T00:00:00", "Bogus/Zone"], 2, ["ZONE Bogus/Zone"], []),
    ("json-tool", ["java", "0", "Bogus/Zone"], 2, ["ZONE Bogus/Zone"], []),
    ("json-tool", ["zone", "Bogus/Zone", "2020"], 2, ["ZONE Bogus/Zone"], []),
    ("json-tool", ["rest", "GET", "http://127.0.0.1:%d/" % free_port], 1, ["GET", "127.0.0.1:%d" % free_port], []),
    ("fxapply", ["-p", "/nonexist", "plain.json", "photo.jpg", "fxout-p"], 1, ["-p /nonexist", "No such file"],
     ["fxout-p/photo.png"]),
    ("fxapply", ["mask-missing.json", "photo.jpg", "fxout-mask"], 1, ["Sample-mask.png"], ["fxout-mask/photo.jpg"]),
    ("fxapply", ["frame-missing.json", "photo.jpg", "fxout-frame"], 1, ["Nowhere.ini"], ["fxout-frame/photo.jpg"]),
]

with open("copy-target.jpg", "wb") as f:
    f.write(photo)
for name, args, code, words, absent in CASES:
    what = "%s %s" % (name, " ".join(args))
    r = run(name, *args, env={"TMPDIR": worker_tmp})
    lines = text(r.stderr).splitlines()
    expect(r.returncode == code, "%s exits %r, not %d: %r" % (what, r.returncode, code, lines[-3:]))
    expect(len(lines) == 1, "%s: one line on stderr, not %r" % (what, lines[-5:]))
    for w in words:
        expect(any(w in line for line in lines), "%s: the line names %r: %r" % (what, w, lines[-3:]))
    expect("Traceback" not in text(r.stderr), "%s ends without a traceback" % what)
    for f in absent:
        expect(not os.path.exists(f), "%s leaves no %s" % (what, f))

for s_ in busy:
    s_.close()

# A failed web request says its cause on standard error alone; a failed recipe leaves no
# result name held in the folder.
r = run("json-tool", "rest", "GET", "http://127.0.0.1:%d/" % free_port)
expect(r.returncode == 1 and r.stdout == b"", "json-tool rest that fails prints nothing on stdout: %r" % (r.stdout,))
for d in ("fxout-mask", "fxout-frame", "fxout-p"):
    expect(os.listdir(d) == [], "a failed fxapply leaves %s empty: %r" % (d, os.listdir(d)))

# The refusals above left the files as they were; the forms they refuse still work.
for n, data in kept_bytes.items():
    with open(n, "rb") as f:
        expect(f.read() == data, "%s keeps its bytes after the refusals" % n)
r = run("rastertool", "convert", "photo.jpg", "good.jpg", "--options", '{"quality":0.9,"progressive":true,"bgcolor":-1}')
expect(r.returncode == 0 and os.path.exists("good.jpg"), "rastertool convert with good options: %r" % (r,))
r = run("rastertool", "--help")
expect(all(w in text(r.stdout) for w in ('"quality"', '"progressive"', '"interlaced"', '"filter"', '"text"')),
       "rastertool --help documents the saver options: %r" % text(r.stdout)[-600:])
# The legal neighbours of the refused indexes and pages: image and page 0 of every file,
# the second frame of the GIF, -index of the DCX page written.
legal = [["-index", "0", "one.%s" % e, "ok0_%s.png" % e] for e in ONE_IMAGE] + \
        [["-page", "0", "one.%s" % e, "okp_%s.png" % e] for e in ONE_IMAGE] + \
        [["-page", "1", "two_frames.gif", "okf1.png"], ["-page", "1", "-raw", "two_frames.gif", "okf1r.png"],
         ["-index", "3", "one.png", "ok3.dcx"], ["-page", "0", "one_page.dcx", "okdcx.png"],
         ["-page", "0", "one.psd", "okpsd.png"]]
depths = [["-bits", "8", "photo.jpg", "b8ok.bmp"], ["photo.jpg", "i2.ico", "-sizes", "16,32", "-bits", "32,8"]]
for args in depths + legal:
    r = run("ieconv", *args)
    written = [a for a in args if a.startswith(("ok", "b8ok", "i2."))]
    expect(r.returncode == 0 and all(os.path.exists(w) for w in written),
           "ieconv %s: %r" % (" ".join(args), text(r.stderr)[-300:]))

# A range of two ports serves both servers, whichever the service server takes.
for attempt in range(3):
    base, held = loopback_ports(2)
    for s_ in held:
        s_.close()
    w = subprocess.Popen(program("plenwick-worker") + ["-portRangeStart", str(base), "-portRangeEnd", str(base + 2)],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=dict(os.environ, TMPDIR=worker_tmp))
    lines = []
    deadline = time.time() + 60
    while time.time() < deadline and not any(l.startswith("Control @") for l in lines):
        line = w.stdout.readline().decode("utf-8", "replace")
        if not line:
            break
        lines.append(line.strip())
    w.terminate()
    out, err = w.communicate(timeout=30)
    if any("Address already in use" in l for l in err.decode("utf-8", "replace").splitlines()):
        continue  # another program took a port meanwhile
    ports = sorted(int(l.split("@")[1]) for l in lines if l.startswith(("Service @", "Control @")))
    expect(ports == [base, base + 1], "a two-port range serves on both ports: %r %r" % (lines, err))
    expect(w.returncode == 0, "the two-port worker ends with exit code 0 after SIGTERM: %r" % w.returncode)
    break

# The worker ends before it serves: no port file, no service line.
left = [n for n in os.listdir(worker_tmp) if n.startswith("pwk")]
expect(left == [], "workers refused at start write no port file: %r" % left)
with open("copy-target.jpg", "rb") as f:
    expect(f.read() == photo, "dnmeta copy with a missing source leaves the target as it was")

# rastertool convert keeps its result lines on stdout for the scripts that read them.
r = run("rastertool", "convert", "missing.png", "conv1.bmp")
expect(text(r.stdout).startswith("loaded 0 0 original 0 0 error"), "rastertool convert result line: %r" % (r.stdout,))

# An unknown preset TYPE is wrong usage: the reason first, then the usage.
r = run("presets", "json", "bogustype")
lines = text(r.stderr).splitlines()
expect(r.returncode == 2, "presets json bogustype exits %d, not 2" % r.returncode)
expect(lines[:1] == ['presets: no category of TYPE "bogustype"'], "presets json bogustype says why: %r" % lines[:2])
expect(any(line.startswith("usage: presets") for line in lines), "presets json bogustype prints the usage: %r" % lines)
expect("Exception" not in text(r.stderr) and "Error" not in text(r.stderr),
       "presets json bogustype prints no exception: %r" % lines)

# The good forms still work: a scale the decoder has, a copy from a readable source.
r = run("ieconv", "-scale", "1/2", "photo.jpg", "half.ppm")
expect(r.returncode == 0 and os.path.exists("half.ppm"), "ieconv -scale 1/2: %r" % (r,))
if os.path.exists("half.ppm"):
    with Image.open("half.ppm") as im:
        expect(im.size == (16, 12), "ieconv -scale 1/2 decodes at half size: %r" % (im.size,))
r = run("dnmeta", "copy", "photo.jpg", "copy-target.jpg")
expect(r.returncode == 0, "dnmeta copy from a readable source: %r" % (r,))

if failures:
    print("tool_messages: %d failures" % len(failures))
    sys.exit(1)
print("tool_messages: ok")
