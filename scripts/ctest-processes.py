#!/usr/bin/python3
"""Where a test run's processor time goes, by program: runs the build's ctest as
scripts/test.sh does (under the fork servers' wrapper, with its sanitizer options) with the
kernel's process accounting on, then prints each program's processes (started ones and
forks that did not start a program apart), their processor time and page faults.

A benchmark, not a test. Process accounting covers the whole machine and needs root
(CAP_SYS_PACCT): run it on a machine whose other work is idle or known, and compare two
builds by running each on processors of its own at one time (as scripts/ci-time.sh does).

    scripts/ctest-processes.py BUILD [JOBS [CPUS [CTEST-ARGUMENT...]]]
        e.g. build/ci 6 0-5, or build/ci 2 6,7 -R oracle.ieconv (a share of the entries)
"""
import collections
import ctypes
import os
import struct
import subprocess
import sys
import tempfile
import time

# struct acct_v3 of <linux/acct.h>: 64 bytes; times and faults as comp_t.
RECORD = struct.Struct("<BBHIIIIIIf8H16s")
AFORK = 0x01
AHZ = 100


def comp(value):
    """A comp_t: a 13-bit mantissa and a 3-bit base-8 exponent."""
    return (value & 0x1FFF) << (3 * ((value >> 13) & 7))


def set_accounting(path):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.acct(path.encode() if path else None) != 0:
        err = ctypes.get_errno()
        raise OSError(err, f"acct: {os.strerror(err)}")


def table(data):
    rows = collections.defaultdict(lambda: [0, 0.0, 0.0, 0])
    for at in range(0, len(data) - RECORD.size + 1, RECORD.size):
        fields = RECORD.unpack_from(data, at)
        flag, utime, stime, minflt, comm = fields[0], fields[10], fields[11], fields[15], fields[18]
        name = comm.split(b"\0")[0].decode(errors="replace") + (" (fork)" if flag & AFORK else "")
        row = rows[name]
        row[0] += 1
        row[1] += comp(utime) / AHZ
        row[2] += comp(stime) / AHZ
        row[3] += comp(minflt)
    return rows


def main():
    if len(sys.argv) >= 2 and sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    jobs = sys.argv[2] if len(sys.argv) > 2 else str(os.cpu_count())
    cpus = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] else None
    if not os.path.isfile(os.path.join(build, "CTestTestfile.cmake")):
        print(f"ctest-processes: {build} is not a configured build folder", file=sys.stderr)
        return 2
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1",
               UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
    wrapper = os.path.join(build, "tests", "pwk-tool-client")
    command = ([wrapper] if os.access(wrapper, os.X_OK) else []) + \
        ["ctest", "--test-dir", build, "-j", jobs, "--timeout", "600"] + sys.argv[4:]
    if cpus:
        command = ["taskset", "-c", cpus] + command
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "acct")
        open(log, "wb").close()
        try:
            set_accounting(log)
        except OSError as e:
            print(f"ctest-processes: cannot turn on process accounting ({e.strerror}); it needs root",
                  file=sys.stderr)
            return 1
        start = time.time()
        try:
            result = subprocess.run(command, env=env, capture_output=True,
                                    preexec_fn=lambda: __import__("resource").setrlimit(
                                        __import__("resource").RLIMIT_STACK, (64 << 20, 64 << 20)))
        finally:
            set_accounting(None)
        wall = time.time() - start
        with open(log, "rb") as f:
            rows = table(f.read())
    summary = [line for line in result.stdout.decode(errors="replace").splitlines() if "tests passed" in line]
    print(f"ctest: {summary[-1] if summary else 'no summary'} (exit {result.returncode}), {wall:.0f} s wall")
    total = sum(r[1] + r[2] for r in rows.values())
    print(f"{total:.0f} processor-seconds in {sum(r[0] for r in rows.values())} processes of the machine")
    print(f"{'program':28s} {'processes':>9s} {'user s':>8s} {'system s':>8s} {'ms each':>8s} "
          f"{'share':>6s} {'faults each':>11s}")
    for name, (n, user, system, faults) in sorted(rows.items(), key=lambda kv: -(kv[1][1] + kv[1][2]))[:40]:
        print(f"{name:28s} {n:9d} {user:8.1f} {system:8.1f} {1000 * (user + system) / n:8.1f} "
              f"{100 * (user + system) / total:5.1f}% {faults / n:11.0f}")
    return 0 if result.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
