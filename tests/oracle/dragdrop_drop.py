"""Drop oracle: `dragdrop drop NAME=FILE... --into DIR --blocks BDIR`.

The contents written into DIR must equal the dragged files (SHA-256); the descriptor blocks
the target read are parsed with struct: a 32-bit count, then descriptors of 72 fixed bytes
(flags, class id, size, point, attributes, three file times, size high and low) and a name of
260 bytes (system code page, stride 332) or 260 UTF-16 units (stride 592). Sizes and last
write times must be those of the files (file time: 100 ns units since 1601).

Usage: dragdrop_drop.py PATH-TO-dragdrop
"""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
FIXED = struct.Struct("<I16s8s8sIQQQII")
assert FIXED.size == 72
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def read_block(wide, data):
    stride = 592 if wide else 332
    (count,) = struct.unpack_from("<I", data, 0)
    check(len(data) == 4 + stride * count, "block length %d for %d items of %d" % (len(data), count, stride))
    items = []
    for i in range(count):
        base = 4 + stride * i
        flags, _clsid, _sizel, _pointl, _attrs, _ctime, _atime, wtime, high, low = FIXED.unpack_from(data, base)
        raw = data[base + 72: base + stride]
        if wide:
            units = [raw[j:j + 2] for j in range(0, len(raw), 2)]
            end = units.index(b"\0\0") if b"\0\0" in units else len(units)
            name = b"".join(units[:end]).decode("utf-16-le")
        else:
            name = raw.split(b"\0", 1)[0].decode("cp1252")
        items.append((name, (high << 32) | low, wtime, flags))
    return items


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


with tempfile.TemporaryDirectory() as tmp:
    src = os.path.join(tmp, "src")
    out = os.path.join(tmp, "out")
    blk = os.path.join(tmp, "blk")
    for d in (src, out, blk):
        os.mkdir(d)
    files = {
        "photo.bin": os.urandom(700000),
        "notes é.txt": "Grüße\n".encode("utf-8"),
        "empty.dat": b"",
    }
    args = []
    for i, (name, data) in enumerate(sorted(files.items())):
        path = os.path.join(src, "f%d" % i)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, ns=(1_600_000_000_123_456_700 + i * 10**9, 1_600_000_000_123_456_700 + i * 10**9))
        args.append("%s=%s" % (name, path))
    run = subprocess.run([TOOL, "drop", *args, "--into", out, "--blocks", blk], capture_output=True, text=True)
    print(run.stdout, run.stderr)
    check(run.returncode == 0, "drop exit code %d" % run.returncode)
    check("result drDropCopy" in run.stdout, "the source saw a copy")
    check(run.stdout.split("feedback", 1)[1].split("\n", 1)[0].split()[-1:] == ["1"], "last feedback is copy")

    paths = dict(a.split("=", 1) for a in args)
    for name, data in files.items():
        target = os.path.join(out, name)
        check(os.path.exists(target), "%s written" % name)
        if os.path.exists(target):
            check(sha(target) == hashlib.sha256(data).hexdigest(), "%s equal by hash" % name)

    for wide, fname in ((True, "FileGroupDescriptorW.bin"), (False, "FileGroupDescriptor.bin")):
        with open(os.path.join(blk, fname), "rb") as f:
            items = read_block(wide, f.read())
        check([i[0] for i in items] == [a.split("=", 1)[0] for a in args], "%s names %r" % (fname, items))
        for name, size, wtime, flags in items:
            st = os.stat(paths[name])
            check(size == st.st_size, "%s size of %s" % (fname, name))
            check(wtime == st.st_mtime_ns // 100 + 116444736000000000, "%s write time of %s" % (fname, name))
            check(flags & 0x60 == 0x60, "%s flags of %s" % (fname, name))

    # A name that would leave the folder is refused, and nothing is written outside it.
    bad = os.path.join(tmp, "bad")
    os.mkdir(bad)
    run = subprocess.run([TOOL, "drop", "../escape.txt=%s" % paths["empty.dat"], "--into", bad],
                         capture_output=True, text=True)
    check(run.returncode != 0, "a name with a folder fails")
    check(not os.path.exists(os.path.join(tmp, "escape.txt")), "nothing written outside the folder")

if failures:
    sys.exit(1)
print("ok")
