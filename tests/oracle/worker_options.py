#!/usr/bin/python3
# oracle test: ctest runs it in a temporary folder, given the build folder.
"""The real plenwick-worker's command line, judged from outside: every word that is none
of its options (a name in other letter case or with two dashes, an unknown name, a stray
word, a name without its value, a localize switch without its glued folder or with other
arguments) is refused before anything starts: exit code 2, the reason and the usage on
standard error, nothing on standard output, no port file. Every option the usage and the
README document still starts a worker that serves as asked, checked with a pyzmq host.
A temporary folder where the port file cannot be written ends the start with its cause on
standard error, not on standard output.

Usage: worker_options.py <build dir>   (run in an empty folder)
"""
import os
import socket
import subprocess
import sys
import time

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures, start_worker, stop_worker, worker_program, worker_json, worker_request  # noqa: E402,E501

BUILD = os.path.abspath(sys.argv[1])
WORK = os.getcwd()
PROGRAM = worker_program(BUILD, WORK)
WORKER = os.path.join(PROGRAM, "plenwick-worker")


def env_with(tmpdir):
    return dict(os.environ, TMPDIR=tmpdir)


def port_files(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith("pwk")) if os.path.isdir(folder) else []


def run_refused(args, tmpdir):
    """Runs the worker with args until it ends, or until it writes a port file (then it
    serves in spite of them, and is stopped). Answers (exit code or None, stdout, stderr,
    port files)."""
    os.makedirs(tmpdir, exist_ok=True)
    proc = subprocess.Popen([WORKER] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env_with(tmpdir))
    deadline = time.time() + 120
    while proc.poll() is None and time.time() < deadline and not port_files(tmpdir):
        time.sleep(0.05)
    written = port_files(tmpdir)
    code = proc.poll()
    if code is None:
        stop_worker(proc)
    out, err = proc.communicate()
    return code, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"), written


# ---- Wrong usage: refused before anything starts ------------------------------------------

templates = os.path.join(WORK, "templates")
# (arguments, words of the first line on stderr)
WRONG = [
    (["-Mode", "thumbnail"], ["-Mode", "did you mean -mode?", "case-sensitive"]),
    (["--portRangeStart", "27460"], ["--portRangeStart", "did you mean -portRangeStart?"]),
    (["-bogusOption", "5"], ["-bogusOption: not an option of the worker"]),
    (["-mode", "io", "stray"], ['"stray"', "no option takes this word"]),
    (["stray"], ['"stray"']),
    (["-mode"], ["-mode: no value follows it"]),
    (["-workerThreads", "2", "-mode"], ["-mode: no value follows it"]),
    (["-portRangeEnd", "-mode", "thumbnail"], ["-portRangeEnd: no value follows it"]),
    # A mistyped name outranks a wrong value: what was meant is unknown.
    (["-workerThreads", "0", "-DevPort", "5555"], ["-DevPort", "did you mean -devPort?"]),
    (["-localize", templates], ["-localize: no folder glued to the switch"]),
    (["-localize" + templates, "-mode", "io"], ['"-mode"', "the localize mode takes nothing but"]),
]
for i, (args, words) in enumerate(WRONG):
    what = "plenwick-worker %s" % " ".join(args)
    tmpdir = os.path.join(WORK, "refused%d" % i)
    code, out, err, written = run_refused(args, tmpdir)
    lines = err.splitlines()
    expect(code == 2, "%s: exit code 2, not %r (stderr %r)" % (what, code, lines[:3]))
    expect(lines[:1] and lines[0].startswith("plenwick-worker: "), "%s: the reason first: %r" % (what, lines[:2]))
    for w in words:
        expect(lines[:1] and w in lines[0], "%s: the reason names %r: %r" % (what, w, lines[:1]))
    expect(any(l.startswith("usage: plenwick-worker") for l in lines), "%s: the usage on stderr: %r" % (what, lines))
    expect(out == "", "%s: nothing on stdout: %r" % (what, out[:300]))
    expect(written == [], "%s: no port file: %r" % (what, written))
    expect(not os.path.exists(templates), "%s: no translation templates written" % what)

# Option values the worker cannot serve with stay one line and exit code 1.
code, out, err, written = run_refused(["-workerThreads", "0"], os.path.join(WORK, "value"))
expect(code == 1 and err.splitlines() == ["plenwick-worker: -workerThreads 0: not a number of worker threads (1-256)"]
       and written == [], "-workerThreads 0: exit 1 and one line: %r" % ((code, err, written),))

# ---- Every documented option still serves -------------------------------------------------


def free_ports(count):
    """count consecutive loopback ports, free when looked at."""
    for _ in range(200):
        held = []
        try:
            first = socket.socket()
            held.append(first)
            first.bind(("127.0.0.1", 0))
            base = first.getsockname()[1]
            if base + count > 65535:
                continue
            for k in range(1, count):
                s = socket.socket()
                held.append(s)
                s.bind(("127.0.0.1", base + k))
            return base
        except OSError:
            continue
        finally:
            for s in held:
                s.close()
    raise RuntimeError("no free loopback ports")


picture = os.path.join(WORK, "photo.png")
Image.new("RGB", (40, 30), (200, 60, 20)).save(picture)


def serves_io(ports, what):
    expect(worker_json(ports["default"], {"task": "keepalive"}, timeout_ms=60000) == {},
           "%s: the IO worker answers keepalive" % what)


def serves_thumbnails(ports, what):
    reply = worker_request(ports["default"], {"task": "ufthumb", "file": picture, "width": 16, "height": 16},
                           timeout_ms=60000)
    expect(reply is not None and reply[0] == b"image/png" and reply[1][:8] == b"\x89PNG\r\n\x1a\n",
           "%s: the thumbnail worker answers ufthumb with a PNG: %r" % (what, reply and reply[0]))
    # The IO worker's tasks are not the thumbnail worker's.
    expect(worker_request(ports["default"], {"task": "keepalive"}, timeout_ms=2000) is None,
           "%s: the thumbnail worker leaves keepalive unanswered" % what)


for attempt in range(3):
    base = free_ports(3)
    dev = base + 2
    served = True
    for args, check in [
        ([], serves_io),
        (["-mode", "thumbnail", "-workerThreads", "2"], serves_thumbnails),
        (["-mode", "IO", "-portRangeStart", str(base), "-portRangeEnd", str(base + 2), "-workerThreads", "4"],
         serves_io),
        (["-devPort", str(dev), "-mode", "io"], serves_io),
    ]:
        what = "plenwick-worker %s" % " ".join(args)
        tmpdir = os.path.join(WORK, "serve%d_%d" % (attempt, len(args)))
        proc, ports = start_worker(PROGRAM, env_with(tmpdir), *args, output=subprocess.PIPE)
        try:
            if ports is None:
                served = False
                break
            check(ports, what)
            if "-portRangeStart" in args:
                expect(sorted((ports["default"], ports["control"])) == [base, base + 1],
                       "%s: both servers in the range: %r" % (what, ports))
            if "-devPort" in args:
                expect(ports["default"] == dev, "%s: the service server on the dev port: %r" % (what, ports))
        finally:
            ended, console = stop_worker(proc)
        expect(ended and proc.returncode == 0, "%s: ends with exit code 0 after SIGTERM: %r" % (what, proc.returncode))
    if served:
        break
    # Another program took a port of the range meanwhile: try other ports.
    if "Address already in use" not in console:
        expect(False, "%s: serves, not %r" % (what, console[-500:]))
        break

# The localize mode makes its folder (the templates in it come from the presets, which this
# program folder has none of: tests/oracle/toolbox_presets.py checks them).
r = subprocess.run([WORKER, "-localize" + templates], capture_output=True, timeout=300, env=env_with(WORK))
expect(r.returncode == 0 and os.path.isdir(templates) and r.stderr == b"",
       "-localize<DIR> runs the localize mode: %r %r" % (r.returncode, r.stderr[-300:]))

for flag in ("--help", "-h"):
    r = subprocess.run([WORKER, flag], capture_output=True, timeout=60)
    usage = r.stdout.decode()
    expect(r.returncode == 0 and usage.startswith("usage: plenwick-worker") and r.stderr == b"",
           "%s: the usage on stdout: %r" % (flag, (r.returncode, r.stderr[-200:])))
    for option in ("-mode io|thumbnail", "-portRangeStart N", "-portRangeEnd N", "-workerThreads N", "-devPort N",
                   "-localize<DIR>"):
        expect(option in usage, "%s: the usage names %s" % (flag, option))

# ---- A port file that cannot be written -----------------------------------------------------

# A file where the temporary folder should be: not even root can make the folder.
blocker = os.path.join(WORK, "blocker")
with open(blocker, "w") as f:
    f.write("not a folder\n")
unwritable = os.path.join(blocker, "tmp")
r = subprocess.run([WORKER], capture_output=True, timeout=300, env=env_with(unwritable))
out, err = r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")
expect(r.returncode == 3, "an unwritable TMPDIR ends the start with exit code 3, not %r" % r.returncode)
expect(unwritable in err and err.startswith("plenwick-worker: "),
       "an unwritable TMPDIR: the cause on stderr: %r" % err[-500:])
expect(unwritable not in out, "an unwritable TMPDIR: the cause not on stdout: %r" % out[-500:])

if failures:
    print("worker_options: %d failures" % len(failures))
    sys.exit(1)
print("worker_options: ok")
