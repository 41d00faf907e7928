#!/usr/bin/env bash
# Metadata reading speed: `dnmeta dump` beside `exiv2 -pa` and `exiftool -fast -a -G1`
# over 1,000 JPEGs of about 2 MP, each tool in one process over all files; and
# `dnmeta segments` beside `exiv2 -pS`, one process per file. Prints ms per file and the
# ratios (exiv2 or exiftool time / ours: above 1 means we are faster). Also `dnmeta iptc`
# beside `exiv2 -pi` and `exiftool -fast -IPTC:all`, each in one process over all files.
# `dnmeta dump` reads the XMP packets too. Then `dnmeta xmp` (the packet as a tree) beside
# `exiv2 -px` and `exiftool -fast -XMP:all`, one process per file (exiftool over the first
# 100 files). The EXIF directories of every file (`dnmeta exif`: every directory read and
# every tag printed with its value, as `exiv2 -pe` does) beside `exiv2 -pe`, interleaved
# runs, medians; `dnmeta dump` (everything) beside them. Then adding IPTC
# (tag 33723) to a 200 MB striped TIFF: `dnmeta tiff-rewrite --add` beside exiftool and exiv2 writing the same IPTC.
#
# Usage: bash bench/metadata_bench.sh [build folder, default build/release] [exif]
# With "exif" only the EXIF directory comparison runs. PWK_BENCH_REPS sets its number of
# interleaved runs (default 7); with PWK_BASELINE_DNMETA=<another dnmeta> it first checks
# that `dnmeta exif` and `dnmeta dump` print the same bytes for every file as that one,
# then times that one too in the same interleaved runs.
# The JPEGs are made once (ImageMagick, then EXIF with GPS and a thumbnail, IPTC and XMP
# by exiftool) into <build>/bench-data/metadata and reused by later runs.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$repo/build/release}"
part="${2:-all}"
dnmeta="$build/tools/dnmeta"
source "$repo/bench/bench_tool.sh"
bench_tool "$build" dnmeta
data="$build/bench-data/metadata"
count=1000
variants=10

if [ "$(ls "$data"/photo-*.jpg 2>/dev/null | wc -l)" -ne "$count" ]; then
  rm -rf "$data"
  mkdir -p "$data/src"
  for v in $(seq 1 $variants); do
    /usr/bin/convert -size 1632x1224 "plasma:fractal" -seed "$v" -quality 90 "$data/src/v$v.jpg" 2>/dev/null ||
      /usr/bin/convert -size 1632x1224 gradient:red-blue -seed "$v" +noise Gaussian -quality 90 "$data/src/v$v.jpg"
    /usr/bin/convert "$data/src/v$v.jpg" -resize 160x120 "$data/src/t$v.jpg"
    exiftool -q -overwrite_original -Make=Bench -Model="Camera $v" -Artist="Photographer $v" \
      -DateTimeOriginal="2024:05:0$((v % 9 + 1)) 10:20:30" -ExposureTime=1/125 -FNumber=5.6 -ISO=200 \
      -GPSLatitude=48.$v -GPSLatitudeRef=N -GPSLongitude=9.$v -GPSLongitudeRef=E -GPSAltitude=480 \
      "-ThumbnailImage<=$data/src/t$v.jpg" \
      -IPTC:Keywords=alpha -IPTC:Keywords=beta -IPTC:City=Ulm -IPTC:Caption-Abstract="Caption $v" \
      -XMP:Title="Title $v" -XMP:Description="Description $v" -XMP:Subject=bench -XMP:Rating=3 \
      "$data/src/v$v.jpg"
  done
  for i in $(seq 1 $count); do
    cp "$data/src/v$(( (i - 1) % variants + 1 )).jpg" "$data/photo-$(printf %04d "$i").jpg"
  done
fi

[ "$part" = exif ] || /usr/bin/python3 - "$dnmeta" "$data" <<'PY'
import glob, subprocess, sys, time
dnmeta, data = sys.argv[1], sys.argv[2]
files = sorted(glob.glob(f"{data}/photo-*.jpg"))
n = len(files)

def timed(cmd, per_file=False, reps=3, subset=None):
    best = None
    chosen = files if subset is None else files[:subset]
    for _ in range(reps):
        t = time.perf_counter()
        if per_file:
            for f in chosen:
                subprocess.run(cmd + [f], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        else:
            subprocess.run(cmd + files, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        dt = time.perf_counter() - t
        best = dt if best is None or dt < best else best
    return best * 1000 / len(chosen)

# Our tool must succeed on every file before it is timed.
r = subprocess.run([dnmeta, "dump"] + files, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
if r.returncode != 0:
    sys.exit("dnmeta dump failed: " + r.stderr.decode())

print(f"metadata_bench: {n} JPEGs of about 2 MP with EXIF (GPS, thumbnail), IPTC and XMP; best of 3, ms per file")
dump = timed([dnmeta, "dump"])
pa = timed(["exiv2", "-pa"])
et = timed(["exiftool", "-fast", "-a", "-G1"], reps=1)
print(f"  dnmeta dump               {dump:8.3f} ms")
print(f"  exiv2 -pa                 {pa:8.3f} ms   ratio {pa / dump:6.1f}x")
print(f"  exiftool -fast -a -G1     {et:8.3f} ms   ratio {et / dump:6.1f}x")
iptc = timed([dnmeta, "iptc"])
pi = timed(["exiv2", "-pi"])
eti = timed(["exiftool", "-fast", "-IPTC:all"], reps=1)
print(f"  dnmeta iptc               {iptc:8.3f} ms")
print(f"  exiv2 -pi                 {pi:8.3f} ms   ratio {pi / iptc:6.1f}x")
print(f"  exiftool -fast -IPTC:all  {eti:8.3f} ms   ratio {eti / iptc:6.1f}x")
seg = timed([dnmeta, "segments"], per_file=True, reps=1)
ps = timed(["exiv2", "-pS"], per_file=True, reps=1)
print(f"  dnmeta segments (1/proc)  {seg:8.3f} ms")
print(f"  exiv2 -pS (1/proc)        {ps:8.3f} ms   ratio {ps / seg:6.1f}x")
r = subprocess.run([dnmeta, "xmp", files[0]], capture_output=True)
if r.returncode != 0 or b"dc:title" not in r.stdout:
    sys.exit("dnmeta xmp failed: " + r.stderr.decode())
xmp = timed([dnmeta, "xmp"], per_file=True, reps=1)
px = timed(["exiv2", "-px"], per_file=True, reps=1)
ex = timed(["exiftool", "-fast", "-XMP:all"], per_file=True, reps=1, subset=100)
print(f"  dnmeta xmp (1/proc)       {xmp:8.3f} ms")
print(f"  exiv2 -px (1/proc)        {px:8.3f} ms   ratio {px / xmp:6.1f}x")
print(f"  exiftool -fast -XMP:all   {ex:8.3f} ms   ratio {ex / xmp:6.1f}x   (1/proc, 100 files)")
PY

# ---- EXIF directories and the TIFF rewrite ----
big="$data/big.tif"
if [ "$part" != exif ] && [ ! -f "$big" ]; then
  /usr/bin/convert -size 8192x8192 gradient:red-blue -depth 8 -compress none -define tiff:rows-per-strip=64 "$big"
  exiftool -q -overwrite_original -IPTC:Keywords=alpha -IPTC:Keywords=beta -IPTC:City=Ulm "$data/src/v1.jpg"
  exiftool -b -IPTC "$data/src/v1.jpg" >"$data/iptc.bin"
fi
exec /usr/bin/python3 - "$dnmeta" "$data" "$part" "${PWK_BASELINE_DNMETA:-}" <<'PY'
import glob, os, shutil, statistics, subprocess, sys, time
dnmeta, data, part, baseline = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
files = sorted(glob.glob(f"{data}/photo-*.jpg"))
n = len(files)

def timed(cmd, reps=3, setup=None):
    best = None
    for _ in range(reps):
        if setup:
            setup()
        t = time.perf_counter()
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        dt = time.perf_counter() - t
        if r.returncode != 0:
            sys.exit(f"{cmd[0]} failed: {r.stderr.decode(errors='replace')}")
        best = dt if best is None or dt < best else best
    return best * 1000

# The EXIF directories, like for like: both tools in one process over all files, each file's
# EXIF directories (IFD0, EXIF, GPS, Interop, IFD1) read and every tag printed with its
# type, count and value; `dnmeta dump` (which also walks every segment to the end of the
# picture and prints the XMP tree and the IPTC datasets) beside them. Runs interleaved,
# medians.
if baseline:
    for cmd in ("exif", "dump"):
        mine = subprocess.run([dnmeta, cmd] + files, capture_output=True, check=True).stdout
        theirs = subprocess.run([baseline, cmd] + files, capture_output=True, check=True).stdout
        if mine != theirs:
            sys.exit(f"dnmeta {cmd}: output differs from the baseline's")
    print(f"metadata_bench: dnmeta exif and dump print the same bytes as {baseline}")
runs = {"exif": [], "dump": [], "pe": []}
reps = int(os.environ.get("PWK_BENCH_REPS", "7"))
for _ in range(reps):
    runs["exif"].append(timed([dnmeta, "exif"] + files, reps=1) / n)
    runs["pe"].append(timed(["exiv2", "-pe"] + files, reps=1) / n)
    runs["dump"].append(timed([dnmeta, "dump"] + files, reps=1) / n)
    if baseline:
        runs.setdefault("base exif", []).append(timed([baseline, "exif"] + files, reps=1) / n)
        runs.setdefault("base dump", []).append(timed([baseline, "dump"] + files, reps=1) / n)
med = {k: statistics.median(v) for k, v in runs.items()}
print(f"metadata_bench: EXIF directories of the {n} JPEGs, one process each over all files, "
      f"median of {reps} interleaved runs, ms per file (ratio: our time / exiv2's)")
print(f"  exiv2 -pe                  {med['pe']:8.3f} ms")
print(f"  dnmeta exif                {med['exif']:8.3f} ms   {med['exif'] / med['pe']:6.2f}x its time")
print(f"  dnmeta dump (all of it)    {med['dump']:8.3f} ms   {med['dump'] / med['pe']:6.2f}x its time")
for k in ("base exif", "base dump"):
    if k in med:
        print(f"  baseline dnmeta {k[5:]:<10} {med[k]:8.3f} ms   {med[k] / med['pe']:6.2f}x its time")
if part == "exif":
    sys.exit(0)
et = timed(["exiftool", "-fast", "-EXIF:all"] + files, reps=1) / n
print(f"  exiftool -fast -EXIF:all   {et:8.3f} ms   {med['exif'] / et:6.2f}x its time")

big, iptc = f"{data}/big.tif", f"{data}/iptc.bin"
out = f"{data}/big-out.tif"
size = os.path.getsize(big) / 1e6
keywords = ["-M", "set Iptc.Application2.Keywords alpha", "-M", "add Iptc.Application2.Keywords beta",
            "-M", "set Iptc.Application2.City Ulm"]
def fresh_copy():
    shutil.copyfile(big, out)
def no_out():
    if os.path.exists(out):
        os.remove(out)
print(f"metadata_bench: IPTC into a {size:.0f} MB striped TIFF, best of 3, ms")
ours = timed([dnmeta, "tiff-rewrite", big, out, "--add", f"33723={iptc}"], setup=no_out)
ev = timed(["exiv2"] + keywords + [out], setup=fresh_copy)
ef = timed(["exiftool", "-q", "-IPTC:Keywords=alpha", "-IPTC:Keywords=beta", "-IPTC:City=Ulm", "-o", out, big],
           reps=1, setup=no_out)
print(f"  dnmeta tiff-rewrite --add  {ours:8.1f} ms")
print(f"  exiv2 -M (in place)        {ev:8.1f} ms   ratio {ev / ours:6.1f}x")
print(f"  exiftool -o                {ef:8.1f} ms   ratio {ef / ours:6.1f}x")
no_out()
PY
