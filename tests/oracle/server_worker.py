#!/usr/bin/python3
"""Drives the built plenwick-worker as the host does, with pyzmq as an independent client.

Usage: server_worker.py <build dir>
"""
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

import zmq

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import compact  # noqa: E402

BUILD = sys.argv[1]
WORKER = os.path.join(BUILD, "plenwick-worker")
FAILURES = []
TMPDIRS = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)


class Worker:
    def __init__(self, *args, tmpdir=None, env=None):
        self.tmpdir = tmpdir or tempfile.mkdtemp(prefix="pwk-oracle-")
        TMPDIRS.append(self.tmpdir)
        env = dict(os.environ, TMPDIR=self.tmpdir, **(env or {}))
        self.proc = subprocess.Popen([WORKER, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.port_file = os.path.join(self.tmpdir, "pwk_%d.json" % self.proc.pid)

    def _read(self):
        for raw in self.proc.stdout:
            with self.lock:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def output(self):
        with self.lock:
            return list(self.lines)

    def wait_line(self, text, timeout=60.0):
        # (returns as soon as the line is there: the bound only has to outlast a busy machine)
        end = time.time() + timeout
        while time.time() < end:
            if text in self.output():
                return True
            time.sleep(0.02)
        return False

    def wait_ports(self, timeout=60.0):
        # (a sanitized worker on a loaded machine can take many seconds to start; a ready
        # one answers at once)
        end = time.time() + timeout
        while time.time() < end:
            if os.path.exists(self.port_file):
                with open(self.port_file) as f:
                    text = f.read()
                if text:
                    return text
            if self.proc.poll() is not None:
                return None
            time.sleep(0.02)
        return None

    def finish(self, sig=None, timeout=60):
        if sig is not None:
            self.proc.send_signal(sig)
        try:
            rc = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            rc = self.proc.wait()
            FAILURES.append("worker did not end in time")
        self.reader.join(timeout=5)
        return rc


class Client:
    def __init__(self, ctx, port):
        self.sock = ctx.socket(zmq.DEALER)
        self.sock.setsockopt(zmq.LINGER, 0)
        self.sock.connect("tcp://127.0.0.1:%d" % port)

    def send(self, *frames):
        self.sock.send_multipart([f if isinstance(f, bytes) else f.encode() for f in frames])

    def replies(self, timeout_ms=400):
        """Every reply that arrives within the time."""
        got = []
        while self.sock.poll(timeout_ms):
            got.append(self.sock.recv_multipart())
        return got

    def request(self, rid, payload, timeout_ms=5000):
        self.send(rid, payload)
        if not self.sock.poll(timeout_ms):
            return None
        return self.sock.recv_multipart()

    def close(self):
        self.sock.close()


def pwk_files(folder):
    """The port and staging files in the folder (other units keep lock files there)."""
    return sorted(n for n in os.listdir(folder) if n.startswith("pwk"))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def startup_lines(w):
    """The worker's console once its four start-up lines are there (or after 30 s). They go
    through the worker's writer thread: the last one may reach us a moment after the port
    file; on a machine loaded by a parallel test run this has taken over 10 s."""
    deadline = time.time() + 30
    out = w.output()
    while len(out) < 4 and time.time() < deadline:
        time.sleep(0.05)
        out = w.output()
    return out


def test_serving():
    w = Worker()
    text = w.wait_ports()
    check(text is not None, "port file written")
    if text is None:
        print("\n".join(w.output()))
        w.finish(signal.SIGKILL)
        return
    ports = json.loads(text)
    check(set(ports) == {"default", "control"}, "port file members: %r" % ports)
    check(text == compact(ports), "port file is compact JSON in member order: %r" % text)
    mode = stat.S_IMODE(os.stat(w.port_file).st_mode)
    check(mode == 0o600, "port file mode 0600, got %o" % mode)
    service, control = ports["default"], ports["control"]
    check(service != control, "two different ports")
    check(49152 <= service < 65535 and 49152 <= control < 65535, "ports in the default range")
    check(pwk_files(w.tmpdir) == ["pwk_%d.json" % w.proc.pid], "no staging file left: %r" % os.listdir(w.tmpdir))

    out = startup_lines(w)
    expected = ["Strg+C drücken, um den Server zu terminieren.", "libzmq  v%s" % zmq.zmq_version(),
                "Service @%d" % service, "Control @%d" % control]
    check(out[:4] == expected, "start-up lines: %r (all: %r, worker %s)" % (out[:4], out, w.proc.poll()))

    # Only the loopback interface is served.
    probe = socket.socket()
    probe.settimeout(1)
    check(probe.connect_ex(("127.0.0.1", service)) == 0, "service port open on 127.0.0.1")
    probe.close()

    ctx = zmq.Context()
    svc = Client(ctx, service)
    ctl = Client(ctx, control)

    # keepalive, whatever the case of the key and whatever else the request holds.
    r = svc.request("7", '{"task":"KeepAlive","junk":[1,2]}')
    check(r == [b"7", b"application/json", b"{}"], "keepalive reply: %r" % r)
    check(w.wait_line("backend: keepalive"), "console line for keepalive")

    # Cancellation: ids 5 and 6, the reply exactly {"cancelled":[]}.
    r = ctl.request("1", '{"task":"cancelrequests","ids":[5,6]}')
    check(r == [b"1", b"application/json", b'{"cancelled":[]}'], "cancelrequests reply: %r" % r)
    check(w.wait_line("Cancelling requests [5,6]"), "console line for the cancellation")
    check(w.wait_line("control: cancelrequests"), "console line of the control channel")
    cancelled = compact({"error": {"code": 111, "extra": ""}}).encode()
    r = svc.request("5", '{"task":"keepalive"}')
    check(r == [b"5", b"application/json", cancelled], "cancelled request answered with 111: %r" % r)
    r = svc.request("5", '{"task":"keepalive"}')
    check(r == [b"5", b"application/json", b"{}"], "the id is consumed by the first request: %r" % r)
    # A cancelled request gets 111 whatever its payload holds.
    r = svc.request("6", "not json at all")
    check(r == [b"6", b"application/json", cancelled], "cancelled malformed request answered with 111: %r" % r)
    r = ctl.request("2", '{"task":"cancelrequests"}')
    check(r == [b"2", b"application/json", b'{"cancelled":[]}'], "cancelrequests without ids: %r" % r)
    # Every item of "ids" is read as an integer ("7" is 7, 1.5 is 2); a request id that is
    # no number counts as -1. Each cancellation is consumed by the first request with it.
    ctl.request("3", '{"task":"cancelrequests","ids":[-1, 0, "7", 1.5]}')
    for rid, reply in (("abc", cancelled), ("", b"{}"), ("7", cancelled), ("2", cancelled), ("0", cancelled),
                       ("7", b"{}"), ("abc", b"{}")):
        r = svc.request(rid, '{"task":"keepalive"}')
        check(r == [rid.encode(), b"application/json", reply], "request id %r: %r" % (rid, r))

    # Malformed requests: no reply, and the worker keeps serving.
    svc.send("20", "not json")
    svc.send("21", '{"x":1}')
    svc.send("22", '{"task":5}')
    svc.send("23", '{"task":"nosuchtask"}')
    svc.send("24", "")
    svc.send("25")  # two frames after the router: no reply
    svc.send("26", "[" * 100000)
    svc.send("27", b'{"task":"\xff\xfe"}')
    svc.send("28", '{"task":"getuiasset"}')
    svc.send("29", '{"task":"keepalive"}', "extra frame")  # frames after the third are ignored
    svc.send("30", '{"task":"keepalive"}')
    got = svc.replies(1000)
    ids = sorted(g[0] for g in got)
    check(ids == [b"29", b"30"], "only the well-formed requests are answered: %r" % ids)
    check(w.wait_line("backend: nosuchtask"), "unknown task logged")

    # A frame beyond the size limit costs its sender the connection, not the worker.
    big = ctx.socket(zmq.DEALER)
    big.setsockopt(zmq.LINGER, 0)
    big.connect("tcp://127.0.0.1:%d" % service)
    big.send_multipart([b"40", b" " * (64 * 1024 * 1024 + 1)])
    time.sleep(0.5)
    big.close()
    fresh = Client(ctx, service)
    r = fresh.request("41", '{"task":"keepalive"}')
    check(r == [b"41", b"application/json", b"{}"], "served after an oversized frame: %r" % r)
    r = svc.request("42", '{"task":"keepalive"}')
    check(r == [b"42", b"application/json", b"{}"], "first client still served: %r" % r)

    # Many clients at once.
    clients = [Client(ctx, service) for _ in range(8)]
    for i, c in enumerate(clients):
        c.send(str(100 + i), '{"task":"keepalive"}')
    for i, c in enumerate(clients):
        r = c.sock.recv_multipart() if c.sock.poll(5000) else None
        check(r == [str(100 + i).encode(), b"application/json", b"{}"], "client %d served: %r" % (i, r))
        c.close()

    for c in (svc, ctl, fresh):
        c.close()
    ctx.term()

    check(w.proc.poll() is None, "worker still running")
    rc = w.finish(signal.SIGTERM)
    check(rc == 0, "exit code 0 after SIGTERM, got %r" % rc)
    check(not os.path.exists(w.port_file), "port file removed after SIGTERM")
    check(pwk_files(w.tmpdir) == [], "no port or staging file left: %r" % os.listdir(w.tmpdir))


def test_ctrl_c_and_modes():
    w = Worker("-mode", "thumbnail", "-workerThreads", "4")
    text = w.wait_ports()
    check(text is not None, "thumbnail worker started")
    if text is None:
        w.finish(signal.SIGKILL)
        return
    ports = json.loads(text)
    ctx = zmq.Context()
    svc = Client(ctx, ports["default"])
    ctl = Client(ctx, ports["control"])
    # The thumbnail table has no keepalive: logged, not answered.
    svc.send("1", '{"task":"keepalive"}')
    check(svc.replies(500) == [], "thumbnail worker does not serve keepalive")
    check(w.wait_line("backend: keepalive"), "thumbnail request logged")
    r = ctl.request("2", '{"task":"cancelrequests","ids":[9]}')
    check(r == [b"2", b"application/json", b'{"cancelled":[]}'], "control server of the thumbnail worker")
    threads4 = len(os.listdir("/proc/%d/task" % w.proc.pid))
    svc.close()
    ctl.close()
    ctx.term()
    rc = w.finish(signal.SIGINT)
    check(rc == 0, "exit code 0 after Ctrl+C, got %r" % rc)
    check(not os.path.exists(w.port_file), "port file removed after Ctrl+C")

    w1 = Worker("-mode", "thumbnail", "-workerThreads", "1")
    text1 = w1.wait_ports()
    check(text1 is not None, "second thumbnail worker wrote its ports")
    if text1 is not None:
        # Served a request too, as the first worker has (threads started on first use).
        ctx = zmq.Context()
        svc = Client(ctx, json.loads(text1)["default"])
        svc.send("1", '{"task":"keepalive"}')
        check(w1.wait_line("backend: keepalive"), "second thumbnail worker logged the request")
        svc.close()
        ctx.term()
        threads1 = len(os.listdir("/proc/%d/task" % w1.proc.pid))
        check(threads4 - threads1 == 3, "-workerThreads 4 runs three threads more than 1: %d vs %d" % (threads4, threads1))
    check(w1.finish(signal.SIGTERM) == 0, "second worker ends with 0")


def test_dev_port():
    """-devPort P: the service server on P, the control server on another port of the
    default range."""
    port = free_port()
    w = Worker("-devPort", str(port))
    text = w.wait_ports()
    check(text is not None, "-devPort worker started: %r" % w.output())
    if text is None:
        w.finish(signal.SIGKILL)
        return
    ports = json.loads(text)
    control = ports["control"]
    check(ports["default"] == port, "service port is the dev port: %r" % ports)
    check(control != port and 49152 <= control < 65535, "control port from the default range: %r" % ports)
    out = startup_lines(w)
    check(out[2:4] == ["Service @%d" % port, "Control @%d" % control], "start-up lines: %r" % out[:4])
    ctx = zmq.Context()
    svc = Client(ctx, port)
    ctl = Client(ctx, control)
    r = svc.request("3", '{"task":"keepalive"}')
    check(r == [b"3", b"application/json", b"{}"], "keepalive on the dev port: %r" % r)
    r = ctl.request("4", '{"task":"cancelrequests","ids":[]}')
    check(r == [b"4", b"application/json", b'{"cancelled":[]}'], "control server served: %r" % r)
    # A burst, and the stop right after its last reply: every request keeps its line.
    for i in range(500):
        svc.send(str(1000 + i), '{"task":"keepalive"}')
    got = [svc.sock.recv_multipart() for _ in range(500) if svc.sock.poll(5000)]
    check(len(got) == 500, "burst answered: %d of 500" % len(got))
    svc.close()
    ctl.close()
    ctx.term()
    rc = w.finish(signal.SIGTERM)
    check(rc == 0, "-devPort worker ends with exit code 0 after SIGTERM, got %r" % rc)
    check(not os.path.exists(w.port_file), "port file removed")
    lines = w.output().count("backend: keepalive")
    check(lines == 501, "one console line per request, also those served just before the stop: %d" % lines)


def test_console_reader_gone():
    """A host that closes its end of the console pipe: the worker keeps serving, and ends
    in order (port file removed) when it is asked to stop."""
    tmpdir = tempfile.mkdtemp(prefix="pwk-oracle-")
    TMPDIRS.append(tmpdir)
    proc = subprocess.Popen([WORKER], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            env=dict(os.environ, TMPDIR=tmpdir))
    port_file = os.path.join(tmpdir, "pwk_%d.json" % proc.pid)
    text = None
    end = time.time() + 60  # (as Worker.wait_ports: a loaded machine's sanitized start)
    while time.time() < end and proc.poll() is None:
        if os.path.exists(port_file):
            with open(port_file) as f:
                text = f.read() or None
            if text:
                break
        time.sleep(0.02)
    proc.stdout.close()  # nobody reads the console any more
    check(text is not None, "worker started for the closed-console test")
    if text is None:
        proc.kill()
        proc.wait()
        return
    ctx = zmq.Context()
    svc = Client(ctx, json.loads(text)["default"])
    for i in range(3):
        r = svc.request(str(60 + i), '{"task":"keepalive"}')
        check(r == [str(60 + i).encode(), b"application/json", b"{}"],
              "served with the console closed (request %d): %r" % (i, r))
    svc.close()
    ctx.term()
    check(proc.poll() is None, "worker still running with its console closed: %r" % proc.poll())
    proc.send_signal(signal.SIGTERM)
    try:
        rc = proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        proc.kill()
        rc = proc.wait()
    check(rc == 0, "exit code 0 after SIGTERM with the console closed, got %r" % rc)
    check(not os.path.exists(port_file), "port file removed with the console closed")


def test_killed_worker_leaves_no_port_file_for_long():
    """A killed worker cannot remove its port file; the next start removes it, and only it."""
    tmpdir = tempfile.mkdtemp(prefix="pwk-oracle-")
    TMPDIRS.append(tmpdir)
    live = Worker(tmpdir=tmpdir)
    killed = Worker(tmpdir=tmpdir)
    check(live.wait_ports() is not None and killed.wait_ports() is not None, "both workers wrote their port files")
    killed.finish(signal.SIGKILL)
    check(os.path.exists(killed.port_file), "kill -9 leaves the port file behind")
    # A file of another user, whose process is gone too, is not ours to remove.
    foreign = None
    if os.geteuid() == 0:
        foreign = os.path.join(tmpdir, "pwk_%d.json" % (killed.proc.pid + 1000000))
        with open(foreign, "w") as f:
            f.write("{}")
        os.chown(foreign, 65534, 65534)
    starter = Worker(tmpdir=tmpdir)
    check(starter.wait_ports() is not None, "the next worker starts")
    check(not os.path.exists(killed.port_file), "the next start removed the killed worker's port file")
    check(os.path.exists(live.port_file), "the live worker's port file stays")
    if foreign:
        check(os.path.exists(foreign), "another user's port file stays")
    for w in (live, starter):
        w.finish(signal.SIGTERM)
    check(pwk_files(tmpdir) == ([os.path.basename(foreign)] if foreign else []),
          "only the foreign file is left: %r" % pwk_files(tmpdir))


def test_exit_codes():
    w = Worker("-portRangeStart", "60000", "-portRangeEnd", "50000")
    rc = w.finish(timeout=15)
    check(rc == 1, "empty port range gives exit code 1, got %r" % rc)
    check(not any(l.startswith("Service @") for l in w.output()), "no server started for an empty range")
    check(not os.path.exists(w.port_file), "no port file for an empty range")

    busy = socket.socket()
    busy.bind(("127.0.0.1", 0))
    busy.listen()
    bport = busy.getsockname()[1]
    for args in (("-portRangeStart", str(bport), "-portRangeEnd", str(bport)), ("-devPort", str(bport))):
        w = Worker(*args)
        rc = w.finish(timeout=15)
        check(rc == 2, "a busy one-port range %r gives exit code 2, got %r" % (args, rc))
        check(not any(l.startswith("Service @") for l in w.output()), "no service line when the port is busy")
        check(not os.path.exists(w.port_file), "no port file when a server cannot start")
    busy.close()

    # A port file that cannot be written is a failed start, not a success.
    base = tempfile.mkdtemp(prefix="pwk-oracle-")
    TMPDIRS.append(base)
    open(os.path.join(base, "file"), "w").close()
    w = Worker(tmpdir=os.path.join(base, "file", "sub"), env={"XDG_RUNTIME_DIR": base})
    rc = w.finish(timeout=15)
    out = w.output()
    check(rc == 3, "an unwritable port file gives exit code 3, got %r" % rc)
    check(any(l.startswith("plenwick-worker: EFCreateError: ") for l in out), "the failure is printed: %r" % out)


def main():
    try:
        test_serving()
        test_ctrl_c_and_modes()
        test_dev_port()
        test_console_reader_gone()
        test_killed_worker_leaves_no_port_file_for_long()
        test_exit_codes()
    finally:
        for d in TMPDIRS:
            shutil.rmtree(d, ignore_errors=True)
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        sys.exit(1)
    print("server oracle: all checks passed")


if __name__ == "__main__":
    main()
