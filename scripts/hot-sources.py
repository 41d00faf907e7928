#!/usr/bin/python3
"""Where a test run spends its time in our code, by source file: the guide for the list of
library files that the sanitized build compiles at -O1 (PWK_OPTIMIZED_SOURCES, CMakeLists.txt).

Record a run first, over the processors it runs on, e.g.
  perf record -F 200 -C 0-2 -o run.perf -- taskset -c 0-2 \\
      build/ci/tests/pwk-tool-client ctest --test-dir build/ci -j 3
then
  /usr/bin/python3 scripts/hot-sources.py run.perf [ROOT]

ROOT (default: this checkout) is the source folder whose build made the programs. Each sample
of a program under ROOT is given to the source file that holds its code: the outermost frame
of the inline chain that is a .cpp or .c file of ROOT (a header's inline function or a
lambda counts for the file it was compiled into), else the outermost frame in ROOT (an
inline function of a header, compiled out of line), else "other" (the standard library's
templates, the sanitizer runtime). The share is of all samples of the run, the kernel's and
other programs' included. Files of PWK_OPTIMIZED_SOURCES are marked "-O1".
"""
import collections
import os
import re
import subprocess
import sys
from pathlib import Path

SYMBOLIZER = "/usr/lib/llvm-14/bin/llvm-symbolizer"


def optimized_sources(root):
    text = (root / "CMakeLists.txt").read_text()
    block = re.search(r"set\(PWK_OPTIMIZED_SOURCES\s(.*?)\)", text, re.S)
    return set(block.group(1).split()) if block else set()


def samples(perf, root):
    """(total, {program path: Counter of addresses}) of the recording."""
    out = subprocess.run(["perf", "script", "-i", perf, "-F", "dso,ip"], capture_output=True,
                         text=True, check=True).stdout
    total, by_program = 0, collections.defaultdict(collections.Counter)
    prefix = str(root) + "/"
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2:
            continue
        total += 1
        program = parts[1].strip("()")
        if program.startswith(prefix):
            by_program[program][parts[0]] += 1
    return total, by_program


def source_of(frames, prefix):
    ours = [f for f in frames if f.startswith(prefix)]
    sources = [f for f in ours if f.endswith((".cpp", ".c"))]
    if sources:
        return sources[-1][len(prefix):]
    if ours:
        return ours[-1][len(prefix):]
    return "other"


def main():
    if len(sys.argv) == 2 and sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return
    if len(sys.argv) not in (2, 3):
        print("usage: hot-sources.py PERF.DATA [ROOT]  (--help: more)", file=sys.stderr)
        sys.exit(2)
    perf = sys.argv[1]
    root = Path(sys.argv[2] if len(sys.argv) == 3 else Path(__file__).resolve().parent.parent).resolve()
    if not os.path.exists(perf):
        sys.exit(f"hot-sources: no recording {perf}")
    total, by_program = samples(perf, root)
    if not total:
        sys.exit(f"hot-sources: {perf} holds no samples")
    prefix = str(root) + "/"
    files = collections.Counter()
    for program, addresses in by_program.items():
        keys = list(addresses)
        result = subprocess.run([SYMBOLIZER, "--obj=" + program, "--inlines", "--functions=none"],
                                input="".join(f"0x{k}\n" for k in keys), capture_output=True,
                                text=True, check=True).stdout
        for key, block in zip(keys, result.strip("\n").split("\n\n")):
            frames = [line.rsplit(":", 2)[0] for line in block.splitlines() if line.strip()]
            files[source_of(frames, prefix)] += addresses[key]
    optimized = optimized_sources(root)
    ours = sum(n for f, n in files.items() if f != "other")
    print(f"{total} samples, {ours} ({100 * ours / total:.1f} %) in our code outside the runtime")
    for name, count in files.most_common():
        if name == "other":
            continue
        mark = "-O1" if name in optimized else ""
        print(f"{count:8d} {100 * count / total:6.2f} % {mark:3s} {name}")
    missing = sorted(optimized - set(files))
    if missing:
        print("listed for -O1, no samples:", " ".join(missing))


if __name__ == "__main__":
    main()
