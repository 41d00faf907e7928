#!/usr/bin/python3
"""The IO worker's "transferRecipe" and "dragfiles", driven from outside with pyzmq.

Usage: export_worker.py <build dir>

The exports are checked by walking the target folder: the recipe read back with json,
copies equal to their sources by SHA-256 and dated like them by os.stat.
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect as check, failures, start_worker, stop_worker, worker_json  # noqa: E402

BUILD = sys.argv[1]


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def walk(root):
    out = {}
    for folder, _, files in os.walk(root):
        for name in files:
            full = os.path.join(folder, name)
            out[os.path.relpath(full, root)] = full
    return out


def main():
    root = tempfile.mkdtemp(prefix="pwk-export-")
    proc = None
    try:
        src = os.path.join(root, "src")
        os.makedirs(os.path.join(src, "other"))
        photo = os.path.join(src, "photo.jpg")
        subprocess.run(["/usr/bin/convert", "-size", "64x48", "xc:#3080c0", photo], check=True)
        os.utime(photo, (1500000000, 1500000000))
        other = os.path.join(src, "other", "photo.jpg")
        subprocess.run(["/usr/bin/convert", "-size", "32x32", "xc:red", other], check=True)
        recipe = os.path.join(src, "Herbst Look.json")
        with open(recipe, "w", encoding="utf-8") as f:
            json.dump({"name": "Herbst – Ä/Ö", "effects": [
                {"id": "plenwickfilesource", "filename": "photo.jpg"},
                {"id": "group", "children": [{"id": "filesource", "filename": "other/photo.jpg"},
                                             {"id": "blur", "radius": 3}]}]}, f, ensure_ascii=False)

        env = dict(os.environ, TMPDIR=os.path.join(root, "tmp"), XDG_CONFIG_HOME=os.path.join(root, "config"))
        proc, ports = start_worker(BUILD, env, "-mode", "io", "-workerThreads", "2", output=subprocess.PIPE)
        check(ports is not None, "worker started")
        if ports is None:
            return
        port = ports["default"]

        # Copying: the photos beside the recipe's sub-folder, the second numbered.
        dest = os.path.join(root, "export")
        reply = worker_json(port, {"task": "transferRecipe", "uri": recipe, "dest": dest,
                                   "dataDest": "Rezepte", "copyFiles": True})
        saved = os.path.join(dest, "Rezepte", "Herbst Look.pwk")
        check(reply == {"localPath": saved}, "transferRecipe reply %r" % reply)
        files = walk(dest)
        check(sorted(files) == ["Rezepte/Herbst Look.pwk", "photo.jpg", "photo0001.jpg"], "export files %r" % sorted(files))
        if "photo.jpg" in files and "photo0001.jpg" in files:
            check(sha(files["photo.jpg"]) == sha(photo), "photo copied equal")
            check(sha(files["photo0001.jpg"]) == sha(other), "other photo copied equal")
            check(int(os.stat(files["photo.jpg"]).st_mtime) == 1500000000, "copy keeps the photo's time")
            check(int(os.stat(files["photo0001.jpg"]).st_mtime) == int(os.stat(other).st_mtime), "copy keeps its time")
        if os.path.exists(saved):
            raw = open(saved, "rb").read()
            check(not raw.startswith(b"\xef\xbb\xbf"), "no byte-order mark")
            check("Herbst – Ä/Ö".encode("utf-8") in raw, "unescaped UTF-8: %r" % raw[:80])
            check(b"\n" not in raw and b": " not in raw, "compact")
            doc = json.loads(raw.decode("utf-8"))
            check(doc["effects"][0]["filename"] == "../photo.jpg", "first reference %r" % doc["effects"][0])
            check(doc["effects"][1]["children"][0]["filename"] == "../photo0001.jpg",
                  "nested reference %r" % doc["effects"][1])
            check(doc["effects"][1]["children"][1] == {"id": "blur", "radius": 3}, "other nodes kept")

        # The same export again: identical photos reused, the recipe numbered.
        reply = worker_json(port, {"task": "transferRecipe", "uri": recipe, "dest": dest,
                                   "dataDest": "Rezepte", "copyFiles": True})
        check(reply == {"localPath": os.path.join(dest, "Rezepte", "Herbst Look0001.pwk")}, "second export %r" % reply)
        check(sorted(walk(dest)) == ["Rezepte/Herbst Look.pwk", "Rezepte/Herbst Look0001.pwk", "photo.jpg",
                                     "photo0001.jpg"], "second export files %r" % sorted(walk(dest)))

        # Without copying: full names, only the recipe written.
        dest2 = os.path.join(root, "export2")
        reply = worker_json(port, {"task": "transferRecipe", "uri": recipe, "dest": dest2,
                                   "dataDest": "d", "copyFiles": False})
        check(reply == {"localPath": os.path.join(dest2, "d", "Herbst Look.pwk")}, "no-copy reply %r" % reply)
        check(sorted(walk(dest2)) == ["d/Herbst Look.pwk"], "no-copy files %r" % sorted(walk(dest2)))
        if reply and reply.get("localPath") and os.path.exists(reply["localPath"]):
            doc = json.load(open(reply["localPath"], encoding="utf-8"))
            check(doc["effects"][0]["filename"] == photo, "full name %r" % doc["effects"][0])

        # Refused requests: error 108 and nothing created.
        fifo = os.path.join(src, "pipe.json")
        os.mkfifo(fifo)
        notjson = os.path.join(src, "plain.json")
        open(notjson, "w").write("no json here")
        bad_dest = os.path.join(root, "never")
        for i, (uri, data_dest) in enumerate([(recipe, ".."), (recipe, "a/b"), (recipe, "a\\b"), (recipe, "a\0b"),
                                              (os.path.join(src, "none.json"), "x"), (src, "x"), (fifo, "x"),
                                              ("/dev/zero", "x"), (notjson, "x")]):
            reply = worker_json(port, {"task": "transferRecipe", "uri": uri, "dest": bad_dest,
                                       "dataDest": data_dest, "copyFiles": True})
            check(reply == {"error": {"code": 108, "extra": ""}}, "refused %r %r: %r" % (uri, data_dest, reply))
            check(not os.path.exists(bad_dest), "nothing created for %r %r" % (uri, data_dest))

        # A drag with no desktop session ends cancelled; wrong "files" answer "error".
        reply = worker_json(port, {"task": "dragfiles", "files": [photo, other]})
        check(reply == {"result": "canceled"}, "dragfiles reply %r" % reply)
        reply = worker_json(port, {"task": "dragfiles", "files": "not a list"})
        check(reply == {"result": "error"}, "dragfiles without a list %r" % reply)
        reply = worker_json(port, {"task": "keepalive"})
        check(reply == {}, "worker still serves: %r" % reply)
    finally:
        if proc is not None:
            ended, out = stop_worker(proc)
            check(ended, "worker ended on SIGTERM")
            check("Task: dragFiles - " in out, "dragFiles console line")
            if failures:
                print(out[-3000:])
        shutil.rmtree(root, ignore_errors=True)


main()
if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("export_worker: ok")
