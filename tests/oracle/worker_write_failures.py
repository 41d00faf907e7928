#!/usr/bin/python3
"""The IO worker's tasks that write into the process store or the user's folders, when the
write fails: updateprocessesmeta, saveFiles (copy and move), deletefiles, deleteprocess,
apply (its result names, process items and the photo's move) and transferRecipe answer
error 105 whose "extra" names the file and the system's cause, beside what they did manage;
the files they could not write leave nothing behind and the old ones keep their bytes. A
real worker is asked by a pyzmq host.

Two failures, each on a store and user folders made here by hand:
- a read-only folder: the worker runs as an unprivileged user (setpriv, uid 65534; root
  passes every permission check) and the folders it should write are mode 0555;
- a full disk: in a user and mount namespace of its own (unshare -Urm, this script runs
  again inside it), the store and the user's folders are small tmpfs mounts filled up
  before the requests. Where the machine allows no such namespace, the worker runs under a
  file size limit instead (RLIMIT_FSIZE, SIGXFSZ ignored), which fails every write past it.

Legal neighbours must still work: a writable meta.json in a read-only folder is written in
place, and deleting from a full disk deletes.

Usage: worker_write_failures.py <build dir> [--full-disk <root>]
"""
import errno
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import DealerHost, stop_worker, worker_program, write  # noqa: E402
from oracle_common import expect as check, failures as FAILURES  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
KEY = "app://presets/books/oracle/w.pwk"
KEY_DIR = KEY.replace("/", "_").replace(":", "_")
NOBODY = 65534
DENIED = os.strerror(errno.EACCES)
FULL = os.strerror(errno.ENOSPC)
TOO_LARGE = os.strerror(errno.EFBIG)


def item_text(target, source):
    return json.dumps({"target": target, "source": source, "creationTime": 45000.5}, separators=(",", ":"))


def photo(path, size=(64, 48), noise=False):
    """A JPEG: plain, or noise (which compresses little)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if noise:
        Image.frombytes("RGB", size, os.urandom(size[0] * size[1] * 3)).save(path, quality=95)
    else:
        Image.new("RGB", size, (200, 40, 90)).save(path, quality=90)
    return path


def recipe(sinks=None):
    return {"items": [{"id": "plenwickfilesource"}] + (sinks or [{"id": "filesink", "targetformat": "image/jpeg"}])}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def listing(folder):
    return sorted(os.listdir(folder))


class Scene:
    """The store and the user's folders below root; store and user may be mount points."""

    def __init__(self, root, store_root=None, user_root=None):
        self.root = root
        self.tmp = os.path.join(root, "tmp")
        self.store = store_root or os.path.join(self.tmp, "dn_pwk")
        self.user = user_root or os.path.join(root, "user")
        self.recipe_dir = os.path.join(self.store, "proc", KEY_DIR)
        self.home = os.path.join(root, "home")
        for d in (self.tmp, self.store, self.user, self.recipe_dir, os.path.join(self.home, "run"),
                  os.path.join(self.home, "cache")):
            os.makedirs(d, exist_ok=True)

    def process(self, pid, results=("r.jpg",)):
        """A process folder with results and their items; the result paths."""
        folder = os.path.join(self.recipe_dir, pid)
        paths = []
        for name in results:
            path = photo(os.path.join(folder, name))
            write(path + ".pwl", item_text(path, "/photos/" + name))
            paths.append(path)
        return folder, paths


def start(program, scene, nobody=False, file_limit=None):
    """The worker with the scene's TMPDIR; (process, port) or (process, None)."""
    home = scene.home
    # The cross-process lock of the store lives in XDG_RUNTIME_DIR: one of the test's own.
    env = dict(os.environ, TMPDIR=scene.tmp, HOME=home, XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_RUNTIME_DIR=os.path.join(home, "run"))
    command = [os.path.join(program, "plenwick-worker")]
    if nobody:
        command = ["/usr/bin/setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] + command

    def limit():
        if file_limit is not None:
            # At its default, as a shell's "ulimit -f" leaves it: the worker itself must make
            # a write past the limit fail instead of being ended by the signal.
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))

    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, preexec_fn=limit)
    port_file = os.path.join(scene.tmp, "pwk_%d.json" % proc.pid)
    deadline = time.time() + 120
    while time.time() < deadline and proc.poll() is None:
        if os.path.exists(port_file) and os.path.getsize(port_file) > 0:
            with open(port_file) as f:
                return proc, json.load(f)["default"]
        time.sleep(0.05)
    return proc, None


def failed_write(reply, what, path, cause):
    """The reply carries error 105 naming path with the cause."""
    error = (reply or {}).get("error") or {}
    extra = error.get("extra", "")
    return check(error.get("code") == 105 and path in extra and cause in extra,
                 "%s: error 105 naming %s with %r: %r" % (what, path, cause, reply))


def no_error(reply, what):
    return check(reply is not None and "error" not in reply, "%s: no error: %r" % (what, reply))


# ---- Read-only folders ------------------------------------------------------------------------

def read_only(program, root):
    scene = Scene(root)
    p1, (r1,) = scene.process("p1", ("r1.jpg",))
    p2, _ = scene.process("p2", ("r2.jpg",))
    p3, _ = scene.process("p3", ("r3.jpg",))
    write(os.path.join(p3, "meta.json"), '{"old":1}')
    p4, (r4,) = scene.process("p4", ("r4.jpg",))
    p5 = os.path.join(scene.recipe_dir, "p5")
    os.makedirs(p5)
    photos = os.path.join(scene.user, "photos")
    source = photo(os.path.join(photos, "photo.jpg"))
    locked_photos = os.path.join(scene.user, "locked_photos")
    locked_source = photo(os.path.join(locked_photos, "photo.jpg"))
    out, out_ro = os.path.join(scene.user, "out"), os.path.join(scene.user, "out_ro")
    watch, watch_ro = os.path.join(scene.user, "watch"), os.path.join(scene.user, "watch_ro")
    export, export_ro = os.path.join(scene.user, "export"), os.path.join(scene.user, "export_ro")
    for d in (out, out_ro, watch, watch_ro, export, export_ro):
        os.makedirs(d)
    recipe_file = write(os.path.join(scene.user, "recipes", "t.pwk"), json.dumps(recipe()))
    # Everything belongs to the worker's user; what it must fail to write is read-only. As
    # root, the worker runs as another user (root passes every permission check); otherwise
    # it runs as this one.
    as_root = os.geteuid() == 0
    if as_root:
        for base in (scene.tmp, scene.user, scene.home):
            for folder, dirs, files in os.walk(base):
                for n in [folder] + [os.path.join(folder, x) for x in dirs + files]:
                    os.chown(n, NOBODY, NOBODY)
    os.chmod(root, 0o755)
    os.chmod(os.path.dirname(root), 0o755)
    for d in (p1, p3, p4, p5, out_ro, watch_ro, export_ro, locked_photos, p2):
        os.chmod(d, 0o555)

    proc, port = start(program, scene, nobody=as_root)
    check(port is not None, "read-only: the worker starts as uid %d" % (NOBODY if as_root else os.geteuid()))
    if port is None:
        stop_worker(proc)
        return
    host = DealerHost(port, first_id=100)
    try:
        check(host.ask({"task": "keepalive"}) == {}, "read-only: keepalive")
        # updateprocessesmeta: p1 cannot take a new meta.json; p3's writable one is written
        # in place (a legal neighbour), in the same request.
        reply = host.ask({"task": "updateprocessesmeta", "recipe": KEY,
                          "meta": [{"pid": "p1", "meta": {"a": 1}}, {"pid": "p3", "meta": {"b": 2}}]})
        failed_write(reply, "read-only updateprocessesmeta", os.path.join(p1, "meta.json"), DENIED)
        check(not os.path.exists(os.path.join(p1, "meta.json")), "read-only: no meta.json in p1")
        check(json.loads(read(os.path.join(p3, "meta.json"))) == {"b": 2},
              "read-only: the writable meta.json of p3 is written in place")

        # saveFiles: copy and move into a read-only folder; a writable one works.
        req = {"task": "saveFiles", "recipe": KEY, "dest": out_ro, "move": False, "files": [{"dest": r1, "pid": "p1"}]}
        reply = host.ask(req)
        failed_write(reply, "read-only saveFiles copy", os.path.join(out_ro, "r1.jpg"), DENIED)
        check(reply.get("total") == 1 and reply.get("succeeded") == 0, "read-only copy counts: %r" % reply)
        req = dict(req, move=True)
        reply = host.ask(req)
        failed_write(reply, "read-only saveFiles move", r1, DENIED)
        check(listing(out_ro) == [] and os.path.exists(r1) and os.path.exists(r1 + ".pwl"),
              "read-only: nothing moved, the result keeps its item")
        reply = host.ask(dict(req, dest=out, move=False))
        check(reply == {"action": "copied", "total": 1, "succeeded": 1}, "saveFiles into a writable folder: %r" % reply)

        # deletefiles: the result in a read-only process folder stays.
        reply = host.ask({"task": "deletefiles", "recipe": KEY, "process": "p4", "files": [r4]})
        failed_write(reply, "read-only deletefiles", r4, DENIED)
        check(reply.get("deleted") == [] and os.path.exists(r4), "read-only deletefiles keeps the file: %r" % reply)

        # deleteprocess: a process whose files cannot go.
        reply = host.ask({"task": "deleteprocess", "recipe": KEY, "process": "p2"})
        failed_write(reply, "read-only deleteprocess", os.path.join(p2, "r2.jpg"), DENIED)
        check(os.path.exists(os.path.join(p2, "r2.jpg")), "read-only deleteprocess keeps the file")

        # apply: results into a read-only watch folder (no result name can be taken).
        watched = dict(recipe(), watchFolder={"enabled": True, "destFolder": watch_ro})
        reply = host.ask({"task": "apply", "procid": "p6", "recipeSrc": KEY, "source": source, "productID": 0,
                          "options": {"imageSource": "watch"}, "recipe": watched})
        failed_write(reply, "read-only apply into the watch folder", os.path.join(watch_ro, "photo.jpg"), DENIED)
        check(reply and reply.get("success") == [] and len(reply.get("failed", [])) == 1 and listing(watch_ro) == [],
              "read-only apply: the result is failed: %r" % reply)
        # apply: the result into a writable watch folder, its item into a read-only process
        # folder.
        watched = dict(recipe(), watchFolder={"enabled": True, "destFolder": watch})
        reply = host.ask({"task": "apply", "procid": "p5", "recipeSrc": KEY, "source": source, "productID": 0,
                          "options": {"imageSource": "watch"}, "recipe": watched})
        failed_write(reply, "read-only apply's process item", os.path.join(p5, "photo.jpg.pwl"), DENIED)
        check(reply and len(reply.get("success", [])) == 1 and os.path.exists(os.path.join(watch, "photo.jpg")),
              "read-only apply: the result is written: %r" % reply)
        # apply: the photo cannot move into "done" beside it.
        reply = host.ask({"task": "apply", "procid": "p7", "recipeSrc": KEY, "source": locked_source, "productID": 0,
                          "options": {"processedImageTargetDir": "done"}, "recipe": recipe()})
        failed_write(reply, "read-only apply's move of the photo", os.path.join(locked_photos, "done"), DENIED)
        check(reply and len(reply.get("success", [])) == 1 and os.path.exists(locked_source),
              "read-only apply: the result is written, the photo stays: %r" % reply)

        # transferRecipe into a read-only folder; a writable one works.
        req = {"task": "transferRecipe", "uri": recipe_file, "dest": export_ro, "dataDest": "", "copyFiles": False}
        reply = host.ask(req)
        failed_write(reply, "read-only transferRecipe", os.path.join(export_ro, "t.pwk"), DENIED)
        check(reply and reply.get("localPath") == "" and listing(export_ro) == [],
              "read-only transferRecipe leaves nothing: %r" % reply)
        reply = host.ask(dict(req, dest=export))
        no_error(reply, "transferRecipe into a writable folder")
        check(reply and reply.get("localPath") == os.path.join(export, "t.pwk"), "transferRecipe path: %r" % reply)
    finally:
        host.close()
        stop_worker(proc)


# ---- A full disk ------------------------------------------------------------------------------

def fill(folder):
    """Fills the file system of folder: writes until it is full (again, after deletions)."""
    for size in (65536, 512, 1):
        fd, _ = tempfile.mkstemp(prefix="filler", dir=folder)
        try:
            while True:
                os.write(fd, b"\0" * size)
        except OSError as e:
            if e.errno != errno.ENOSPC:
                raise
        finally:
            os.close(fd)


def full_disk(program, root, mounted, file_limit=None):
    """mounted: the store and user folders are fresh small tmpfs mounts (filled once the
    scene stands); else the worker runs with the file size limit file_limit."""
    scene = Scene(root)
    p1, (r1,) = scene.process("p1", ("r1.jpg",))
    old_meta = b'{"old":"meta"}'
    write(os.path.join(p1, "meta.json"), old_meta)
    p2, (r2,) = scene.process("p2", ("r2.jpg",))
    p3, _ = scene.process("p3", ("r3.jpg",))
    photos = os.path.join(root, "photos")  # on the ordinary disk
    source = photo(os.path.join(photos, "photo.jpg"))
    watch = os.path.join(root, "watch")  # on the ordinary disk
    os.makedirs(watch)
    out = os.path.join(scene.user, "out")
    export = os.path.join(scene.user, "export")
    os.makedirs(out)
    os.makedirs(export)
    # A recipe larger than the file size limit.
    big = dict(recipe(), note="n" * 20000)
    recipe_file = write(os.path.join(root, "recipes", "t.pwk"), json.dumps(big))
    big_meta = {"note": "m" * 20000}

    proc, port = start(program, scene, file_limit=file_limit)
    check(port is not None, "full disk: the worker starts")
    if port is None:
        stop_worker(proc)
        return
    cause = FULL if mounted else TOO_LARGE
    host = DealerHost(port, first_id=200)
    try:
        if mounted:
            fill(scene.store)
            fill(scene.user)
        reply = host.ask({"task": "updateprocessesmeta", "recipe": KEY, "meta": [{"pid": "p1", "meta": big_meta}]})
        failed_write(reply, "full disk updateprocessesmeta", os.path.join(p1, "meta.json"), cause)
        check(read(os.path.join(p1, "meta.json")) == old_meta, "full disk: the old meta.json keeps its bytes")
        check(listing(p1) == ["meta.json", "r1.jpg", "r1.jpg.pwl"], "full disk: nothing beside: %r" % listing(p1))

        # saveFiles: a copy into the full folder. The move: across file systems it is a copy
        # (a tmpfs of its own); under the size limit a rename moves the file (no byte is
        # written), so the move is the legal neighbour there.
        reply = host.ask({"task": "saveFiles", "recipe": KEY, "dest": out, "move": False,
                          "files": [{"dest": r1, "pid": "p1"}]})
        if mounted:
            failed_write(reply, "full disk saveFiles copy", os.path.join(out, "r1.jpg"), cause)
            check(listing(out) == [], "full disk: nothing left in the target folder: %r" % listing(out))
            reply = host.ask({"task": "saveFiles", "recipe": KEY, "dest": out, "move": True,
                              "files": [{"dest": r1, "pid": "p1"}]})
            failed_write(reply, "full disk saveFiles move", r1, cause)
            check(os.path.exists(r1) and os.path.exists(r1 + ".pwl") and listing(out) == [],
                  "full disk: the result stays with its item")
        else:
            # A result under the limit is copied (a legal neighbour); a larger one is not.
            check(reply == {"action": "copied", "total": 1, "succeeded": 1}, "size limit: a small copy: %r" % reply)
            big_result = photo(os.path.join(p3, "big.jpg"), (200, 150), noise=True)
            write(big_result + ".pwl", item_text(big_result, "/photos/big.jpg"))
            reply = host.ask({"task": "saveFiles", "recipe": KEY, "dest": out, "move": False,
                              "files": [{"dest": big_result, "pid": "p3"}]})
            failed_write(reply, "size limit saveFiles copy", os.path.join(out, "big.jpg"), cause)
            check(listing(out) == ["r1.jpg"], "size limit: nothing left in the target folder: %r" % listing(out))
            reply = host.ask({"task": "saveFiles", "recipe": KEY, "dest": out, "move": True,
                              "files": [{"dest": big_result, "pid": "p3"}]})
            check(reply == {"action": "moved", "total": 1, "succeeded": 1}, "size limit: a rename moves: %r" % reply)

        # Deleting from a full disk deletes (legal neighbours).
        reply = host.ask({"task": "deletefiles", "recipe": KEY, "process": "p2", "files": [r2]})
        check(reply == {"deleted": [r2, r2]} and not os.path.exists(p2), "full disk deletefiles: %r" % reply)
        reply = host.ask({"task": "deleteprocess", "recipe": KEY, "process": "p3"})
        check(reply == {} and not os.path.exists(p3), "full disk deleteprocess: %r" % reply)

        if mounted:
            fill(scene.store)  # the deletions made room
            # apply into the full process folder: the result cannot be written, nor its item.
            reply = host.ask({"task": "apply", "procid": "p4", "recipeSrc": KEY, "source": source, "productID": 0,
                              "options": {}, "recipe": recipe()})
            p4 = os.path.join(scene.recipe_dir, "p4")
            failed_write(reply, "full disk apply's failed item", os.path.join(p4, "photo.jpg.pwl"), cause)
            check(reply and reply.get("success") == [] and len(reply.get("failed", [])) == 1,
                  "full disk apply: the result is failed: %r" % reply)
            # apply with the result on another disk: the result is written, its item not.
            watched = dict(recipe(), watchFolder={"enabled": True, "destFolder": watch})
            reply = host.ask({"task": "apply", "procid": "p5", "recipeSrc": KEY, "source": source, "productID": 0,
                              "options": {"imageSource": "watch"}, "recipe": watched})
            p5 = os.path.join(scene.recipe_dir, "p5")
            failed_write(reply, "full disk apply's item", os.path.join(p5, "photo.jpg.pwl"), cause)
            check(reply and len(reply.get("success", [])) == 1 and os.path.exists(os.path.join(watch, "photo.jpg")),
                  "full disk apply: the result on the other disk is written: %r" % reply)
            check(not os.path.exists(os.path.join(p5, "photo.jpg.pwl")), "full disk: no cut item")

        reply = host.ask({"task": "transferRecipe", "uri": recipe_file, "dest": export, "dataDest": "",
                          "copyFiles": False})
        failed_write(reply, "full disk transferRecipe", os.path.join(export, "t.pwk"), cause)
        check(reply and reply.get("localPath") == "" and listing(export) == [],
              "full disk transferRecipe leaves nothing: %r" % reply)
    finally:
        host.close()
        stop_worker(proc)


def main():
    if len(sys.argv) > 3 and sys.argv[2] == "--full-disk":
        # Inside the namespace: the store and the user's folders are small file systems.
        root = sys.argv[3]
        store = os.path.join(root, "tmp", "dn_pwk")
        user = os.path.join(root, "user")
        for d in (store, user):
            os.makedirs(d)
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", d], check=True)
        full_disk(os.path.join(root, "program"), root, True)
        sys.exit(1 if FAILURES else 0)

    base = tempfile.mkdtemp(prefix="pwk-write-failures-")
    try:
        ro = os.path.join(base, "ro")
        os.makedirs(ro)
        read_only(worker_program(BUILD, ro), ro)

        full = os.path.join(base, "full")
        os.makedirs(full)
        worker_program(BUILD, full)
        probe = subprocess.run(["unshare", "-Urm", "true"], capture_output=True)
        if probe.returncode == 0:
            r = subprocess.run(["unshare", "-Urm", sys.executable, os.path.abspath(__file__), BUILD, "--full-disk", full])
            check(r.returncode == 0, "the full-disk cases in their namespace (exit %d)" % r.returncode)
        else:
            print("no user namespace here (%s): the full disk is only a file size limit" % probe.stderr.decode().strip())
        # The file size limit as well, on every machine.
        limited = os.path.join(base, "limited")
        os.makedirs(limited)
        worker_program(BUILD, limited)
        full_disk(os.path.join(limited, "program"), limited, False, file_limit=8192)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        sys.exit(1)
    print("ok")


main()
