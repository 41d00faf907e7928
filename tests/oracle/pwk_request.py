#!/usr/bin/python3
"""tools/pwk-request against two stand-in workers: each a small pyzmq ROUTER in a process
of its own, started with "-mode io" or "-mode thumbnail" on its command line as the real
worker is, writing the port file pwk_<pid>.json as the worker does and answering only the
tasks of its role's table (a request for another task gets no reply, as in the worker).

Checked: the request goes to the newest worker of the role its task needs, whichever port
file is newer; --pid overrides the choice; without a reply the one line on stderr names
the worker asked, the --pid option, the other worker and the task name; an unreadable
request file, a role with no running worker, a number that is not whole ASCII digits, an
--out file that cannot be written and a port of the worker's other server end with exit
code 2 and one line, before anything is sent.

Usage: pwk_request.py   (run in an empty folder)
"""
import errno
import json
import os
import resource
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PWK_REQUEST = os.path.join(REPO, "tools", "pwk-request")

# The stand-in worker. Its role comes from its own command line ("-mode" and its value).
FAKE = r'''
import json, os, sys, zmq
mode = sys.argv[sys.argv.index("-mode") + 1]
tasks = {"io": {"keepalive", "getbooks"}, "thumbnail": {"ufthumb", "thumbasset", "rfthumb"}}[mode]
ctx = zmq.Context()
service, control = ctx.socket(zmq.ROUTER), ctx.socket(zmq.ROUTER)
ports = {}
for key, sock in (("default", service), ("control", control)):
    sock.bind("tcp://127.0.0.1:*")
    ports[key] = int(sock.getsockopt_string(zmq.LAST_ENDPOINT).rsplit(":", 1)[1])
folder = os.environ["TMPDIR"]
staging = os.path.join(folder, "pwk.tmp%d" % os.getpid())
with open(staging, "w") as f:
    json.dump(ports, f)
os.rename(staging, os.path.join(folder, "pwk_%d.json" % os.getpid()))
log = os.path.join(folder, "got_%d.log" % os.getpid())
while True:
    identity, rid, payload = service.recv_multipart()[:3]
    task = str(json.loads(payload).get("task", "")).lower()
    with open(log, "a") as f:
        f.write(task + "\n")
    if task == "rfthumb":
        # A picture reply of 200000 bytes, for --out.
        service.send_multipart([identity, rid, b"image/png", b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 781])
    elif task in tasks:
        reply = json.dumps({"mode": mode, "pid": os.getpid(), "task": task}).encode()
        service.send_multipart([identity, rid, b"application/json", reply])
'''


class Fake:
    def __init__(self, folder, mode):
        self.mode = mode
        self.proc = subprocess.Popen(["/usr/bin/python3", "-c", FAKE, "-mode", mode],
                                     env=dict(os.environ, TMPDIR=folder))
        self.pid = self.proc.pid
        self.port_file = os.path.join(folder, "pwk_%d.json" % self.pid)
        self.log = os.path.join(folder, "got_%d.log" % self.pid)
        end = time.time() + 20
        while not os.path.exists(self.port_file) and time.time() < end and self.proc.poll() is None:
            time.sleep(0.02)
        if not os.path.exists(self.port_file):
            raise RuntimeError("the %s stand-in wrote no port file" % mode)

    def received(self):
        """The tasks this stand-in has received so far."""
        try:
            with open(self.log) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def ports(self):
        with open(self.port_file) as f:
            return json.load(f)

    def newest(self):
        """Makes this worker's port file the newest one."""
        now = time.time() + 10
        os.utime(self.port_file, (now, now))

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def request(folder, payload, *options):
    return subprocess.run(["/usr/bin/python3", PWK_REQUEST, "--tmpdir", folder, "--raw", *options, payload],
                          capture_output=True, text=True, timeout=60)


def served_by(r):
    try:
        return json.loads(r.stdout)
    except ValueError:
        return None


folder = os.path.join(os.getcwd(), "tmp")
os.mkdir(folder)
io = Fake(folder, "io")
thumb = Fake(folder, "thumbnail")
try:
    # Each role's tasks reach a worker of that role, whichever port file is the newest.
    for newest in (thumb, io):
        newest.newest()
        for task, want in (("keepalive", io), ("getBooks", io), ("ufthumb", thumb), ("thumbAsset", thumb)):
            r = request(folder, json.dumps({"task": task}), "--timeout", "10")
            got = served_by(r)
            expect(r.returncode == 0 and got and got["pid"] == want.pid,
                   "%s with the %s worker's port file newest goes to the %s worker: %r"
                   % (task, newest.mode, want.mode, (r.returncode, r.stdout, r.stderr)))

    # --pid chooses the worker itself; a task of the other role then gets no reply, and the
    # line names the worker asked, the other one and the option.
    r = request(folder, '{"task":"ufthumb"}', "--pid", str(io.pid), "--timeout", "0.5")
    lines = r.stderr.splitlines()
    expect(r.returncode == 1, "a thumbnail task sent to the IO worker gets no reply: %r" % (r,))
    expect(len(lines) == 1, "no reply: one line, not %r" % lines)
    line = lines[0] if lines else ""
    for words in ("IO worker (pid %d" % io.pid, "--pid", "thumbnail worker (pid %d)" % thumb.pid,
                  '"ufthumb" is a task of the thumbnail worker'):
        expect(words in line, "the no-reply line names %r: %r" % (words, line))

    # Requests that no worker could serve are refused at once (exit code 2, one line that
    # names the cause), before anything is sent; --timeout 60 shows that nothing waits.
    for payload, options, words in [
        ('{"task": "keepalive"', (), ["not JSON"]),
        ("not json at all", (), ["not JSON"]),
        ('["keepalive"]', (), ["an array", '"task"']),
        ('{"tsak": "keepalive"}', (), ['no "task"']),
        ('{"task":"kepalive"}', (), ['no task is named "kepalive"', '"keepalive"']),
        # The recipe of a file ({"items": [...]}) where the task reads the effect nodes.
        ('{"task":"fxthumbnail","width":96,"height":72,"recipe":{"items":[{"id":"mirrorh"}]}}', (),
         ['"recipe"', "array of effect nodes", "not an object"]),
        ('{"task":"apply","procid":"p","source":"/a.jpg","recipe":[{"id":"mirrorh"}]}', (),
         ['"recipe"', '{"items"', "not an array"]),
        ('{"task":"ufthumb","file":"/a.jpg","width":"96","height":72}', (), ['"width"', "an integer", "not a string"]),
        ('{"task":"fxthumbnail","padding":{"left":1},"recipe":[]}', (), ['"padding"', '"bottom"']),
        ('{"task":"getpresets","type":"frames"}', (), ['"getpresets"', "previewimage", '"frames"']),
        ('{"task":"saveFiles","dest":"/out"}', (), ['"files"']),
        ('{"task":"cancelrequests","ids":[3]}', (), ["control server", "--control"]),
        ('{"task":"keepalive"}', ("--control",), ["cancelrequests", "leave out --control"]),
        ('{"task":"keepalive"}', ("--port", "99999"), ["--port 99999", "1-65535"]),
        ('{"task":"keepalive"}', ("--port", "0"), ["--port 0", "1-65535"]),
        ('{"task":"keepalive"}', ("--port", "80x"), ["--port 80x"]),
        ('{"task":"keepalive"}', ("--pid", "-4"), ["--pid -4"]),
        ('{"task":"keepalive"}', ("--timeout", "-1"), ["--timeout -1"]),
        ('{"task":"keepalive"}', ("--timeout", "nan"), ["--timeout nan"]),
        ('{"task":"keepalive"}', ("--id", "7a"), ["--id 7a"]),
        # Digits that str.isdigit() takes and int() does not, and a value said as it was given.
        ('{"task":"keepalive"}', ("--id", "\u00b2"), ["--id \u00b2", "request id"]),
        ('{"task":"keepalive"}', ("--pid", "\u00b2"), ["--pid \u00b2", "process id"]),
        ('{"task":"keepalive"}', ("--timeout", "abc"), ["--timeout abc", "seconds"]),
        # A reply file that cannot be written is said before the worker does the work.
        ('{"task":"ufthumb","file":"/a.jpg","width":9,"height":9}', ("--out", "/nonexistdir/x.png"),
         ["--out /nonexistdir/x.png", "/nonexistdir", "does not exist"]),
        ('{"task":"ufthumb","file":"/a.jpg","width":9,"height":9}', ("--out", folder), ["--out " + folder, "folder"]),
    ]:
        before = (io.received(), thumb.received())
        started = time.time()
        r = request(folder, payload, "--timeout", "60", *options)
        took = time.time() - started
        expect((io.received(), thumb.received()) == before, "%s %s: refused before anything is sent: %r"
               % (" ".join(options), payload, (io.received(), thumb.received())))
        lines = r.stderr.splitlines()
        what = "%s %s" % (" ".join(options), payload)
        expect(r.returncode == 2, "%s: exit code 2, not %r (%r)" % (what, r.returncode, lines))
        expect(len(lines) == 1 and "Traceback" not in r.stderr, "%s: one line, not %r" % (what, lines))
        expect(took < 20, "%s: said at once, not after %.1f s" % (what, took))
        for w in words:
            expect(lines and w in lines[0], "%s: the line names %r: %r" % (what, w, lines))

    # A port where nothing listens is said at once, not blamed on the task.
    free = socket.socket()
    free.bind(("127.0.0.1", 0))
    port = free.getsockname()[1]
    free.close()
    r = request(folder, '{"task":"keepalive"}', "--port", str(port), "--timeout", "60")
    expect(r.returncode == 2 and "nothing listens on port %d" % port in r.stderr
           and "registered task" not in r.stderr, "--port with no worker: %r" % (r,))
    # A port of a worker's other server: a service request sent to its "control" port, or
    # --control sent to its "default" port, is said at once with the port to use, not blamed
    # on a missing worker; with --no-check it is sent, and the no-reply line says the same.
    io_ports = io.ports()
    r = request(folder, '{"task":"keepalive"}', "--port", str(io_ports["control"]), "--timeout", "60")
    lines = r.stderr.splitlines()
    expect(r.returncode == 2 and len(lines) == 1, "keepalive to a control port: exit 2 and one line: %r" % (r,))
    for words in ("port %d is the control port of the IO worker (pid %d)" % (io_ports["control"], io.pid),
                  '"control"', "its service port is %d" % io_ports["default"]):
        expect(lines and words in lines[0], "keepalive to a control port: the line names %r: %r" % (words, lines))
    r = request(folder, '{"task":"keepalive"}', "--port", str(io_ports["control"]), "--no-check", "--timeout", "0.5")
    lines = r.stderr.splitlines()
    expect(r.returncode == 1 and len(lines) == 1 and "is the control port of the IO worker" in lines[0]
           and "listens" not in lines[0], "keepalive to a control port with --no-check: %r" % (r,))
    r = request(folder, '{"task":"cancelrequests","ids":[3]}', "--control", "--port", str(io_ports["default"]),
                "--timeout", "60")
    lines = r.stderr.splitlines()
    expect(r.returncode == 2 and len(lines) == 1 and "port %d is the service port" % io_ports["default"] in lines[0]
           and "its control port is %d" % io_ports["control"] in lines[0],
           "cancelrequests to a service port: %r" % (r,))
    # --no-check sends what it is given: the stand-in answers no such task.
    r = request(folder, '{"task":"kepalive"}', "--no-check", "--timeout", "0.5")
    expect(r.returncode == 1 and 'no task is named "kepalive"' in r.stderr, "--no-check sends it: %r" % (r,))

    # A task that gives no reply when its work fails: the line says when, and its shape.
    r = request(folder, '{"task":"fxthumbnail","recipe":[{"id":"nosucheffect"}]}', "--timeout", "0.5")
    lines = r.stderr.splitlines()
    expect(r.returncode == 1 and len(lines) == 1, "fxthumbnail without a reply: exit 1 and one line: %r" % (r,))
    expect(lines and '"fxthumbnail" gives no reply when' in lines[0] and '"recipe": [{"id"' in lines[0]
           and "registered task" not in lines[0], "fxthumbnail without a reply names the likely cause: %r" % lines)
    # "detail" answers every request, with an error when it has no picture.
    r = request(folder, '{"task":"detail","item":0,"recipe":[{"id":"nosucheffect"}]}', "--timeout", "0.5")
    expect(r.returncode == 1 and '"detail" always answers' in r.stderr, "detail without a reply: %r" % (r,))
    # A task that always answers: the worker is busy or stuck, not the name wrong.
    r = request(folder, '{"task":"getBook","uri":"/x.json"}', "--timeout", "0.5")
    expect(r.returncode == 1 and '"getbook" always answers' in r.stderr, "getBook without a reply: %r" % (r,))
    # "getuiasset" is never answered: sent, said so, no waiting.
    started = time.time()
    r = request(folder, '{"task":"getuiasset"}', "--timeout", "60")
    expect(r.returncode == 0 and "never answers" in r.stderr and time.time() - started < 20,
           "getuiasset is sent without waiting: %r" % (r,))

    r = request(folder, '{"task":"keepalive"}', "--pid", str(thumb.pid), "--timeout", "0.5")
    expect(r.returncode == 1 and 'the thumbnail worker has no task "keepalive"' in r.stderr,
           "an IO task sent to the thumbnail worker: %r" % (r,))

    # An unreadable request file: one line, exit code 2, no traceback.
    r = request(folder, "@" + os.path.join(os.getcwd(), "missing.json"))
    lines = r.stderr.splitlines()
    expect(r.returncode == 2 and len(lines) == 1 and "missing.json" in lines[0] and "Traceback" not in r.stderr,
           "@missing.json: exit 2 and one line: %r" % (r,))

    # A role with no running worker: said at once, with the workers that do run.
    alone = os.path.join(os.getcwd(), "alone")
    os.mkdir(alone)
    os.symlink(io.port_file, os.path.join(alone, os.path.basename(io.port_file)))
    r = request(alone, '{"task":"ufthumb"}', "--timeout", "10")
    lines = r.stderr.splitlines()
    expect(r.returncode == 2 and len(lines) == 1, "no thumbnail worker: exit 2 and one line: %r" % (r,))
    expect(lines and "no running thumbnail worker" in lines[0] and "IO worker (pid %d)" % io.pid in lines[0],
           "no thumbnail worker: the line names the running IO worker: %r" % lines)
    r = request(alone, '{"task":"keepalive"}', "--timeout", "10")
    expect(r.returncode == 0 and (served_by(r) or {}).get("pid") == io.pid, "keepalive in the IO-only folder: %r" % (r,))

    # --out: the reply replaces the file only whole. A full device, the file size limit (with
    # SIGXFSZ ignored) and a folder the user may not write each end with exit code 1 and one
    # line naming the cause, the old file keeping its bytes and nothing left beside it; a
    # reply that can be written goes through a link into the file it names, whose mode stays.
    REPLY = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 781
    OLD = b"the user's old file\n" * 400
    outs = os.path.join(os.getcwd(), "outs")
    os.mkdir(outs)
    real = os.path.join(outs, "real.png")
    with open(real, "wb") as f:
        f.write(OLD)
    os.chmod(real, 0o600)
    link = os.path.join(outs, "link.png")
    os.symlink("real.png", link)

    def out_request(target, **kw):
        return subprocess.run(["/usr/bin/python3", PWK_REQUEST, "--tmpdir", folder, "--no-check", "--timeout", "60",
                               "--out", target, '{"task":"rfthumb"}'], capture_output=True, text=True, timeout=60,
                              **kw)

    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))

    r = out_request("/dev/full")
    lines = [l for l in r.stderr.splitlines() if l != "image/png"]
    expect(r.returncode == 1 and len(lines) == 1 and os.strerror(errno.ENOSPC) in lines[0],
           "--out /dev/full: exit 1 and one line naming the cause: %r" % (r,))
    r = out_request(link, preexec_fn=limited)
    lines = [l for l in r.stderr.splitlines() if l != "image/png"]
    with open(real, "rb") as f:
        kept = f.read()
    expect(r.returncode == 1 and len(lines) == 1 and os.strerror(errno.EFBIG) in lines[0],
           "--out under the file size limit: exit 1 and one line naming the cause: %r" % (r,))
    expect(kept == OLD and sorted(os.listdir(outs)) == ["link.png", "real.png"] and os.path.islink(link),
           "--out under the file size limit: the old file keeps its bytes, nothing beside it: %r"
           % sorted(os.listdir(outs)))
    r = out_request(link)
    with open(real, "rb") as f:
        got = f.read()
    expect(r.returncode == 0 and got == REPLY and os.path.islink(link) and os.stat(real).st_mode & 0o777 == 0o600
           and sorted(os.listdir(outs)) == ["link.png", "real.png"],
           "--out through a link: the reply in the file it names, link and mode kept: %r %r"
           % (r, sorted(os.listdir(outs))))
    # A file the user may write in a folder they may not: written in place, old bytes kept
    # when that fails. Root bypasses permissions: it runs the tool in a user namespace of its
    # own with no id mapped, where its capabilities reach no file.
    wrap = ["unshare", "-U"] if os.geteuid() == 0 else []
    if wrap and subprocess.run(wrap + ["true"], capture_output=True).returncode != 0:
        print("skip: needs userns: --out in a read-only folder: root cannot give up its privileges here (unshare -U)")
    else:
        locked = os.path.join(os.getcwd(), "locked")
        os.mkdir(locked)
        kept_file = os.path.join(locked, "kept.png")
        with open(kept_file, "wb") as f:
            f.write(OLD)
        os.chmod(locked, 0o555)
        try:
            def run_locked(target, **kw):
                return subprocess.run(wrap + ["/usr/bin/python3", PWK_REQUEST, "--tmpdir", folder, "--no-check",
                                              "--timeout", "60", "--out", target, '{"task":"rfthumb"}'],
                                      capture_output=True, text=True, timeout=60, **kw)
            r = run_locked(kept_file, preexec_fn=limited)
            with open(kept_file, "rb") as f:
                kept = f.read()
            expect(r.returncode == 1 and kept == OLD and os.listdir(locked) == ["kept.png"],
                   "--out in place under the file size limit: the old bytes stay: %r %r" % (r, os.listdir(locked)))
            r = run_locked(kept_file)
            with open(kept_file, "rb") as f:
                got = f.read()
            expect(r.returncode == 0 and got == REPLY and os.listdir(locked) == ["kept.png"],
                   "--out of a writable file in a read-only folder: written in place: %r" % (r,))
        finally:
            os.chmod(locked, 0o755)
finally:
    io.stop()
    thumb.stop()

if failures:
    print("pwk_request: %d failures" % len(failures))
    sys.exit(1)
print("pwk_request: ok")
