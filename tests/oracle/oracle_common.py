"""Helpers the oracle scripts share: running a tool, collecting failed checks, writing
files and talking to a worker."""
import atexit
import contextlib
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import zlib

failures = []


EXIFTOOL = "/usr/bin/exiftool"


class _StayOpenExiftool:
    """One /usr/bin/exiftool process that runs command after command (-stay_open): a start
    of exiftool loads some 0.3 s of Perl, more than most of the commands the scripts give
    it. Each command runs as if started alone (exiftool's -execute) in the folder the
    script is in; its exit status comes back through -echo4 ${status}."""

    def __init__(self):
        self.proc, self.cwd, self.pid, self.count = None, None, None, 0
        self.lock = threading.Lock()

    @staticmethod
    def takes(args):
        """True when every argument reads back from the argument stream unchanged (one a
        line: no line breaks, not empty, no leading blank or "#", and nothing exiftool
        trims around a "=" of a tag assignment)."""
        for a in args:
            if not a or "\n" in a or "\r" in a or a[0] in " \t#":
                return False
            m = re.match(r"^(-[-:\w]+#?)(\s*)([-+<]?=)( ?)", a)
            if m and (m.group(2) or m.group(4)):
                return False
        return True

    def close(self):
        if self.proc is not None and self.pid == os.getpid():
            try:
                self.proc.stdin.write(b"-stay_open\nFalse\n")
                self.proc.stdin.close()
                self.proc.wait(timeout=30)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
            self.proc.stdout.close()
            self.proc.stderr.close()
        self.proc = None

    def run(self, args):
        """Runs exiftool with args (the program name left out); answers a
        subprocess.CompletedProcess as a process of its own would."""
        with self.lock:
            return self._run(args)

    def _run(self, args):
        import selectors
        cwd = os.getcwd()
        if self.proc is None or self.pid != os.getpid() or self.proc.poll() is not None or self.cwd != cwd:
            self.close()
            self.proc = subprocess.Popen([EXIFTOOL, "-stay_open", "True", "-@", "-"], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd)
            self.cwd, self.pid = cwd, os.getpid()
        self.count += 1
        n = self.count
        self.proc.stdin.write(b"".join(os.fsencode(a) + b"\n" for a in args) +
                              b"-echo4\n{status ${status} %d}\n-execute%d\n" % (n, n))
        self.proc.stdin.flush()
        ready, status = b"{ready%d}\n" % n, re.compile(rb"\{status (\d+) %d\}\n$" % n)
        out, err = bytearray(), bytearray()
        sel = selectors.DefaultSelector()
        sel.register(self.proc.stdout, selectors.EVENT_READ, out)
        sel.register(self.proc.stderr, selectors.EVENT_READ, err)
        while not (out.endswith(ready) and status.search(err)):
            events = sel.select()
            for key, _ in events:
                chunk = os.read(key.fileobj.fileno(), 1 << 16)
                if not chunk:
                    sel.close()
                    self.close()
                    raise RuntimeError(f"exiftool ended in the middle of {args}: {bytes(err)!r}")
                key.data.extend(chunk)
        sel.close()
        m = status.search(err)
        return subprocess.CompletedProcess([EXIFTOOL] + args, int(m.group(1)), bytes(out[:-len(ready)]),
                                           bytes(err[:m.start()]))


_exiftool = _StayOpenExiftool()
atexit.register(_exiftool.close)


def scratch_folder(prefix="tmp"):
    """A fresh temporary folder for the script's files, removed when the script ends (its
    exit handlers run in a served run too)."""
    folder = tempfile.mkdtemp(prefix=prefix)
    atexit.register(shutil.rmtree, folder, True)
    return folder


def run(*args, check=True):
    """Runs the command; raises with its stderr when it fails and check is set. Commands of
    /usr/bin/exiftool go to one exiftool process kept open (_StayOpenExiftool)."""
    args = [str(a) for a in args]
    if args[0] in (EXIFTOOL, "exiftool") and shutil.which(args[0]) == EXIFTOOL and _exiftool.takes(args[1:]):
        r = _exiftool.run(args[1:])
    else:
        r = subprocess.run(args, capture_output=True)
    if check and r.returncode != 0:
        raise RuntimeError(f"{args[0]} failed ({r.returncode}): {r.stderr.decode(errors='replace')}")
    return r


def ieconv_ops(ieconv, src, dst, *op_texts, check=True):
    """ieconv reading src and writing dst, with each operation text as an -op, in order."""
    args = [ieconv]
    for s in op_texts:
        args += ["-op", s]
    return run(*args, src, dst, check=check)


def exiftool_tags(paths, *groups):
    """exiftool's values ({group:tag: value}, numbers as numbers) of the given tag groups
    ("-MakerNotes:all", ...) and its validation warnings (a set) per file, in one run of
    /usr/bin/exiftool."""
    out = run("/usr/bin/exiftool", "-a", "-u", "-n", "-G1", "-s", *groups, "-validate", "-warning", *paths,
              check=False).stdout.decode("latin-1")
    found, cur = {}, None
    if len(paths) == 1:
        cur = found.setdefault(paths[0], ({}, set()))
    for line in out.splitlines():
        m = re.match(r"^======== (.*)$", line)
        if m:
            cur = found.setdefault(m.group(1), ({}, set()))
            continue
        m = re.match(r"^\[([\w-]+)\]\s+(\S+)\s*: (.*)$", line)
        if m and cur is not None:
            if m.group(1) == "ExifTool":
                if m.group(2) == "Warning":
                    cur[1].add(m.group(3).strip())
            else:
                cur[0][m.group(1) + ":" + m.group(2)] = m.group(3).strip()
    return found


def makernote_tags(paths):
    """exiftool's maker-note values and validation warnings per file (exiftool_tags)."""
    return exiftool_tags(paths, "-MakerNotes:all")


def _shard():
    """(index, count) from PWK_SHARD="I/N", which ctest sets when it runs a long script as N
    entries; (0, 1) otherwise."""
    i, _, n = os.environ.get("PWK_SHARD", "0/1").partition("/")
    return int(i), max(1, int(n or 1))


def shard(items):
    """The share of items this entry checks: every N-th from the I-th (all of them when the
    script runs whole)."""
    i, n = _shard()
    return list(items)[i::n]


def shared_fixture():
    """(folder, make): the folder whose files the entries of a sharded script share
    (PWK_FIXTURE), and whether this entry is the setup entry that makes them (PWK_FIXTURE_MAKE=1:
    ctest runs it before the shards). (None, True) when the script runs alone: it makes its
    files itself."""
    folder = os.environ.get("PWK_FIXTURE")
    if not folder:
        return None, True
    return folder, os.environ.get("PWK_FIXTURE_MAKE") == "1"


def first_shard():
    """True in the entry that also runs a script's checks outside its sharded lists."""
    return _shard()[0] == 0


def tiff_pages(le, be, count=3):
    """Writes a TIFF of count small RGB pages, each of other colours, with PIL (little-endian,
    to le) and, when be is given, the same pages big-endian (tiffcp -B); answers the pages."""
    from PIL import Image
    pages = []
    for k in range(count):
        im = Image.new("RGB", (24, 16))
        im.putdata([((x * 10 + k * 60) % 256, y * 15, (x + y + k) * 7 % 256) for y in range(16) for x in range(24)])
        pages.append(im)
    pages[0].save(le, save_all=True, append_images=pages[1:])
    if be:
        run("/usr/bin/tiffcp", "-B", le, be)
    return pages


def builds_to_compare(args, default):
    """A benchmark's builds from its arguments: [BUILD] [--before OLD_BUILD] gives
    [("ours", BUILD)] and, with --before, ("before", OLD_BUILD). Takes them out of args
    (a list), so that the script's own flags are what is left; BUILD defaults to default."""
    before = None
    if "--before" in args:
        i = args.index("--before")
        before = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    build = os.path.abspath(args.pop(0) if args else default)
    return [("ours", build)] + ([("before", before)] if before else [])


def status_kb(pid, field):
    """A memory figure of /proc/PID/status in kB: "VmHWM" (the peak resident set), "VmRSS"."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def measured_run(args, env, work, limit=300):
    """Runs args as a process of its own (standard output to a file in work, killed after
    limit seconds); (exit status, seconds, peak resident MB from wait4, standard output)."""
    started = time.time()
    with open(os.path.join(work, "stdout"), "w+b") as out:
        proc = subprocess.Popen(args, stdout=out, stderr=subprocess.DEVNULL, env=env)
        killer = threading.Timer(limit, proc.kill)
        killer.start()
        _, status, usage = os.wait4(proc.pid, 0)
        killer.cancel()
        out.seek(0)
        text = out.read().decode("utf-8", "replace")
    return os.waitstatus_to_exitcode(status), time.time() - started, usage.ru_maxrss / 1024.0, text


def expect(cond, what):
    """Records and prints a failed check; answers cond."""
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return bool(cond)


def expect_refused(ieconv, op_text, src, dst):
    """ieconv -op OP_TEXT SRC DST ends with a non-zero exit and one line on stderr, and
    writes no picture: the operation was refused."""
    if os.path.exists(dst):
        os.remove(dst)
    r = run(ieconv, "-op", op_text, src, dst, check=False)
    err = r.stderr.decode(errors="replace").strip().splitlines()
    expect(r.returncode != 0, f"{op_text}: refused, exit {r.returncode}")
    expect(len(err) == 1, f"{op_text}: one line on stderr, got {err!r}")
    expect(not os.path.exists(dst), f"{op_text}: no picture written")


def member_order(names):
    """The worker writes members in the order of a hash of their names (over UTF-16 units,
    h = h*129 + c + 0x9E370001 in 32 bits), highest hash first, then by name."""
    def key(name):
        h = 0
        units = name.encode("utf-16-le")
        for i in range(0, len(units), 2):
            c = units[i] | units[i + 1] << 8
            h = (h * 129 + c + 0x9E370001) & 0xFFFFFFFF
        return (-h, name)
    return sorted(names, key=key)


def compact(obj):
    """Compact JSON in the worker's member order."""
    if isinstance(obj, dict):
        return "{" + ",".join(json.dumps(k) + ":" + compact(obj[k]) for k in member_order(list(obj))) + "}"
    if isinstance(obj, list):
        return "[" + ",".join(compact(v) for v in obj) + "]"
    return json.dumps(obj)



def write(path, data):
    """Writes bytes or UTF-8 text, making the folders on the way; answers the path."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
    return path


def dealer(ctx, port):
    """A DEALER socket of ctx on a worker's port of this machine, dropping unsent messages
    when closed."""
    import zmq
    sock = ctx.socket(zmq.DEALER)
    sock.setsockopt(zmq.LINGER, 0)
    sock.connect("tcp://127.0.0.1:%d" % port)
    return sock


def _payload(request):
    """A request as bytes: a dict as JSON, text or bytes as they stand."""
    if isinstance(request, dict):
        request = json.dumps(request)
    return request if isinstance(request, bytes) else request.encode()


class DealerHost:
    """A host's DEALER socket on a worker's port of this machine; request ids count up
    from first_id + 1."""

    def __init__(self, port, first_id=1000):
        import zmq
        self.ctx = zmq.Context()
        self.sock = dealer(self.ctx, port)
        self.next_id = first_id

    def close(self):
        self.sock.close()
        self.ctx.term()

    def send(self, request, rid=None):
        """Sends a request (a dict as JSON, or text or bytes as they stand) under rid or
        the next id; answers the id."""
        if rid is None:
            self.next_id += 1
            rid = str(self.next_id)
        self.sock.send_multipart([rid.encode(), _payload(request)])
        return rid

    def receive(self, rid, timeout_ms=120000):
        """(content type, payload) of the reply to rid, or None when none came in time."""
        deadline = time.time() + timeout_ms / 1000.0
        while True:
            left = int((deadline - time.time()) * 1000)
            if left <= 0 or not self.sock.poll(left):
                return None
            got = self.sock.recv_multipart()
            if got[0] == rid.encode():
                return got[1].decode(), got[2]

    def frames(self, request, timeout_ms=120000):
        """Sends the request under the next id and answers the reply's (content type,
        payload) frames, or None when no reply came in time."""
        return self.receive(self.send(request), timeout_ms)

    def raw(self, request, rid=None, timeout_ms=120000):
        """The reply's JSON text (replies are 7-bit), or None when none came in time."""
        got = self.receive(self.send(request, rid), timeout_ms)
        if got is None:
            return None
        expect(got[0] == "application/json", "content type: %r" % got[0])
        return got[1].decode("ascii")

    def ask(self, request, timeout_ms=120000):
        """The reply as parsed JSON, or None when none came in time."""
        text = self.raw(request, timeout_ms=timeout_ms)
        return None if text is None else json.loads(text)


def worker_program(build, root):
    """A program folder of its own below root holding the build's plenwick-worker (a hard
    link, or a copy across file systems), so the worker's program-relative folders are the
    test's. Answers the folder."""
    program = os.path.join(root, "program")
    os.makedirs(program)
    src, dst = os.path.join(build, "plenwick-worker"), os.path.join(program, "plenwick-worker")
    try:
        os.link(src, dst)
    except OSError:
        shutil.copy2(src, dst)
    return program


def worker_request(port, request, timeout_ms=20000, rid="1"):
    """One request on a DEALER socket of its own (so that threads may ask at once): the
    reply's [content type, payload...] frames after its id, or None when none came in time.
    request: a dict (sent as JSON), text or bytes."""
    import zmq
    sock = dealer(zmq.Context.instance(), port)
    try:
        sock.send_multipart([rid.encode(), _payload(request)])
        if not sock.poll(timeout_ms):
            return None
        reply = sock.recv_multipart()
    finally:
        sock.close()
    expect(reply[0] == rid.encode(), "reply id %r to request id %r" % (reply[0], rid))
    return reply[1:]


def worker_json(port, request, timeout_ms=20000, rid="1"):
    """worker_request's reply as parsed JSON, or None when none came in time (or it was not
    JSON, which is a recorded failure)."""
    reply = worker_request(port, request, timeout_ms, rid)
    if reply is None:
        return None
    if not expect(reply[0] == b"application/json", "content type of %r: %r" % (str(request)[:60], reply[0])):
        return None
    return json.loads(reply[1].decode("utf-8"))


def start_worker(program, env, *args, output=None):
    """Starts plenwick-worker from the folder `program` with `env` (its TMPDIR is made when
    missing); its console goes to `output` (subprocess.PIPE, a file, or by default nowhere).
    Returns the process and the port file's JSON, or None when the worker ended or wrote
    none within two minutes (a sanitized worker under load starts slowly)."""
    os.makedirs(env["TMPDIR"], exist_ok=True)
    target = subprocess.DEVNULL if output is None else output
    proc = subprocess.Popen([os.path.join(program, "plenwick-worker")] + list(args), stdout=target,
                            stderr=subprocess.STDOUT if output is not None else subprocess.DEVNULL, env=env)
    port_file = os.path.join(env["TMPDIR"], "pwk_%d.json" % proc.pid)
    deadline = time.time() + 120
    while time.time() < deadline and proc.poll() is None:
        if os.path.exists(port_file) and os.path.getsize(port_file) > 0:
            with open(port_file) as f:
                return proc, json.load(f)
        time.sleep(0.05)
    return proc, None


@contextlib.contextmanager
def worker_in(build, root, env):
    """The build's worker started from a folder of its own below root, with its photos,
    temporary and configuration folders there, and a host that talks to it: yields (the
    process, the host, the photos folder); the host is None when the worker did not start
    (a recorded failure). The worker is stopped at the end."""
    program = worker_program(build, root)
    photos = os.path.join(root, "photos")
    os.makedirs(photos)
    wenv = dict(env, TMPDIR=os.path.join(root, "tmp"), XDG_RUNTIME_DIR=os.path.join(root, "tmp"),
                XDG_CONFIG_HOME=os.path.join(root, "config"))
    proc, ports = start_worker(program, wenv)
    host = DealerHost(ports["default"]) if expect(ports is not None, "the worker started") else None
    try:
        yield proc, host, photos
    finally:
        if host is not None:
            host.close()
        stop_worker(proc)


def stop_worker(proc):
    """Ends a worker as the host does (SIGTERM), killing it when it does not end within 20
    seconds. Returns whether it ended by itself, and what it printed when its console was a
    pipe (else "")."""
    if proc is None:
        return True, ""
    ended = True
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        out = proc.communicate(timeout=20)[0]
    except subprocess.TimeoutExpired:
        proc.kill()
        out = proc.communicate()[0]
        ended = False
    return ended, (out or b"").decode("utf-8", "replace")


def read_bmp32_rgba(path):
    """Our BMP form as rastertool writes it: 32 bits per pixel, B G R A, rows bottom-up
    unless the height is negative. Answers an H x W x 4 numpy array in R G B A order."""
    import struct
    import numpy as np
    with open(path, "rb") as f:
        data = f.read()
    off, = struct.unpack_from("<I", data, 10)
    w, h = struct.unpack_from("<ii", data, 18)
    bpp, = struct.unpack_from("<H", data, 28)
    assert bpp == 32, bpp
    a = np.frombuffer(data, dtype=np.uint8, count=abs(h) * w * 4, offset=off).reshape(abs(h), w, 4)
    if h > 0:
        a = a[::-1]
    return a[:, :, [2, 1, 0, 3]]


# Adam7: each pass's first column and row and its steps across and down.
PNG_ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_pack_row(samples, depth):
    """One row of samples (already flattened over channels) as PNG bytes."""
    if depth == 16:
        return b"".join(struct.pack(">H", int(v)) for v in samples)
    if depth == 8:
        return bytes(int(v) for v in samples)
    bits = "".join(format(int(v), f"0{depth}b") for v in samples)
    bits += "0" * (-len(bits) % 8)
    return int(bits, 2).to_bytes(len(bits) // 8, "big") if bits else b""


def write_png(path, raw, depth, ct, interlace=False, trns=None, plte=None):
    """A PNG of exactly the samples given (raw: H x W x channels), for the PNG oracles: filter 0
    on every row, Adam7 passes when interlace, several IDAT chunks."""
    import numpy as np
    h, w = raw.shape[:2]
    out = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ct, 0, 0, int(interlace)))
    if plte is not None:
        out += png_chunk(b"PLTE", bytes(np.asarray(plte, dtype=np.uint8).ravel()))
    if trns is not None:
        out += png_chunk(b"tRNS", trns)
    data = b""
    passes = PNG_ADAM7 if interlace else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        sub = raw[y0::dy, x0::dx]
        if sub.shape[0] == 0 or sub.shape[1] == 0:
            continue
        for row in sub:
            data += b"\0" + png_pack_row(row.ravel(), depth)
    z = zlib.compress(data, 9)
    for i in range(0, len(z), 97):
        out += png_chunk(b"IDAT", z[i:i + 97])
    out += png_chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(out)
