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

for name in TOOLS + ["pwk-request"]:
    path = program(name)[-1]
    if not os.path.exists(path):
        expect(False, "%s is not built (%s)" % (name, path))
        continue
    for flag in ("--help", "-h"):
        r = run(name, flag)
        expect(r.returncode == 0, "%s %s exits %d, not 0: %r" % (name, flag, r.returncode, text(r.stderr)[-300:]))
        expect(text(r.stdout).lower().startswith("usage:"), "%s %s prints the usage on stdout: %r"
               % (name, flag, text(r.stdout)[:200]))
        expect(r.stderr == b"", "%s %s writes nothing to stderr: %r" % (name, flag, text(r.stderr)[-300:]))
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

worker_tmp = tempfile.mkdtemp(prefix="pwk-tool-messages-", dir=work)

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
]

with open("copy-target.jpg", "wb") as f:
    f.write(photo)
for name, args, code, words, absent in CASES:
    what = "%s %s" % (name, " ".join(args))
    r = run(name, *args, env={"TMPDIR": worker_tmp})
    lines = text(r.stderr).splitlines()
    expect(r.returncode == code, "%s exits %d, not %d: %r" % (what, r.returncode, code, lines[-3:]))
    expect(len(lines) == 1, "%s: one line on stderr, not %r" % (what, lines[-5:]))
    for w in words:
        expect(any(w in line for line in lines), "%s: the line names %r: %r" % (what, w, lines[-3:]))
    expect("Traceback" not in text(r.stderr), "%s ends without a traceback" % what)
    for f in absent:
        expect(not os.path.exists(f), "%s leaves no %s" % (what, f))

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
