#!/usr/bin/python3
"""The IO worker's process-store, file and book tasks against the real plenwick-worker,
with pyzmq as the host and tools/pwk-request for single requests.

The worker is linked into a fresh folder beside a "presets" folder of books and recipes,
so its program folder belongs to this test alone; its TMPDIR holds a process store built
here by hand (results made by ImageMagick, 7-bit process items), and a folder outside the
store holds files that no request may touch. Results are opened with PIL.

Usage: process_store.py <build dir>
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import DealerHost, compact, worker_program, write  # noqa: E402
from oracle_common import expect as check, failures as FAILURES  # noqa: E402
from PIL import Image

BUILD = sys.argv[1]
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PWK_REQUEST = os.path.join(REPO, "tools", "pwk-request")


def item_text(target, source, when):
    """A process item as the worker writes it: compact, 7-bit, '/' escaped."""
    return compact({"target": target, "source": source, "creationTime": when}).replace("/", "\\/")


def tree(root):
    """Every file below root with its bytes."""
    out = {}
    for folder, _dirs, files in os.walk(root):
        for n in files:
            p = os.path.join(folder, n)
            with open(p, "rb") as f:
                out[os.path.relpath(p, root)] = f.read()
    return out


def make_jpeg(path, colour):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["/usr/bin/convert", "-size", "64x48", "xc:" + colour, path], check=True)
    return path


def main():
    root = tempfile.mkdtemp(prefix="pwk-store-oracle-")
    proc = None
    try:
        program = worker_program(BUILD, root)
        worker = os.path.join(program, "plenwick-worker")

        # Books: the shipped folder and the "_src" drafts.
        presets = os.path.join(program, "presets")
        summer_recipes = ["app://presets/books/summer/B.PWK", "app://presets/books/summer/none.pwk"]
        summer = {"id": "summer", "caption": "Sommer \u00e4", "recipes": summer_recipes}
        write(os.path.join(presets, "Books", "Summer.book"), json.dumps(summer, ensure_ascii=False))
        for name in ("c.pwk", "a.pwk", "b.pwk"):
            write(os.path.join(presets, "Books", "Summer", name), json.dumps({"id": name[0], "title": name.upper()}))
        write(os.path.join(presets, "Books", "Summer", "deeper", "d.pwk"), "{}")
        write(os.path.join(presets, "Books", "Broken.book"), '{"id": ')
        write(os.path.join(presets, "Books", "Nested", "Inner.book"), "{}")
        write(os.path.join(program, "presets_src", "books", "Drafts", "draft.book"), '{"id":"draft"}')
        recipe_file = os.path.join(presets, "Books", "Summer", "a.pwk")
        os.utime(recipe_file, (1704164645, 1704164645))

        tmp = os.path.join(root, "tmp")
        run = os.path.join(root, "run")
        os.makedirs(tmp)
        os.makedirs(run)
        outside = os.path.join(root, "outside")
        stranger = make_jpeg(os.path.join(outside, "stranger.jpg"), "red")
        write(os.path.join(outside, "meta.json"), "{}")
        outside_before = tree(outside)

        # The store, as applies would have left it.
        key = "app://presets/books/summer/a.pwk"
        recipe_dir = os.path.join(tmp, "dn_pwk", "proc", key.replace("/", "_").replace(":", "_"))
        p1 = os.path.join(recipe_dir, "p1")
        r1 = make_jpeg(os.path.join(p1, "r1.jpg"), "blue")
        write(r1 + ".pwl", item_text(r1, "/photos/in1.jpg", 45000.25))
        watch = os.path.join(root, "watch")
        w1 = make_jpeg(os.path.join(watch, "w1.jpg"), "green")
        write(os.path.join(p1, "w1.jpg.pwl"), item_text(w1, "/photos/in2.jpg", 45000.5))
        write(os.path.join(recipe_dir, "p2", "meta.json"), '{"expanded":true}')
        write(os.path.join(recipe_dir, "p3", "meta.json"), '{"active":"yes"}')
        write(os.path.join(recipe_dir, "p3", "sub", "keep.txt"), "keep")
        p4 = os.path.join(recipe_dir, "p4")
        loose = make_jpeg(os.path.join(p4, "loose.jpg"), "white")

        env = dict(os.environ, TMPDIR=tmp, XDG_RUNTIME_DIR=run)
        proc = subprocess.Popen([worker], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        port_file = os.path.join(tmp, "pwk_%d.json" % proc.pid)
        deadline = time.time() + 60
        ports = None
        while time.time() < deadline and proc.poll() is None:
            if os.path.exists(port_file) and os.path.getsize(port_file) > 0:
                with open(port_file) as f:
                    ports = json.load(f)
                break
            time.sleep(0.05)
        check(ports is not None, "worker started")
        if ports is None:
            return
        host = DealerHost(ports["default"], first_id=100)

        # ---- tools/pwk-request ------------------------------------------------------------
        r = subprocess.run(["/usr/bin/python3", PWK_REQUEST, "--tmpdir", tmp, "--raw", '{"task":"keepalive"}'],
                           capture_output=True, text=True, timeout=60)
        check(r.returncode == 0 and r.stdout.strip() == "{}" and r.stderr.strip() == "application/json",
              "pwk-request keepalive: %r" % (r,))
        r = subprocess.run(["/usr/bin/python3", PWK_REQUEST, "--pid", str(proc.pid), "--tmpdir", tmp, "-"],
                           input='{"task":"getBooks"}', capture_output=True, text=True, timeout=60)
        check(r.returncode == 0 and "app" in json.loads(r.stdout), "pwk-request from stdin: %r" % (r,))
        r = subprocess.run(["/usr/bin/python3", PWK_REQUEST, "--port", str(ports["default"]), "--timeout", "1",
                            '{"task":"getuiasset"}'], capture_output=True, text=True, timeout=60)
        # The worker never answers "getuiasset": the request tool says so and does not wait.
        check(r.returncode == 0 and "never answers" in r.stderr, "pwk-request of a task without a reply: %r" % (r,))

        # ---- Books and recipes -------------------------------------------------------------
        books = host.ask({"task": "getBooks"})
        check(sorted(books["app"]) == sorted(["app://presets/books/Summer.book", "app://presets/books/Broken.book",
                                               "app://presets/books/Nested/Inner.book",
                                               "app://presets/books/dev/drafts/draft.book"]),
              "getBooks: %r" % books)
        recipes = host.ask({"task": "getRecipes", "uri": "app://presets/books/SUMMER.BOOK"})
        uris = ["app://presets/books/summer/" + n for n in ("a.pwk", "b.pwk", "c.pwk")]
        listed = [u for s in summer_recipes for u in uris if u.lower() == s.lower()]
        expected = listed + sorted(u for u in uris if u not in listed)
        check(recipes == {"recipes": expected}, "getRecipes in the book's order: %r" % recipes)
        check(host.ask({"task": "getRecipes", "uri": "app://presets/books/summer/a.pwk"}) == {"recipes": []},
              "getRecipes of a recipe")
        got = host.ask({"task": "getBook", "uri": "app://presets/books/summer.book"})
        check(got == {"book": summer}, "getBook: %r" % got)
        for uri in ("app://presets/books/broken.book", "app://presets/books/none.book", os.path.join(outside, "x")):
            text = host.raw(json.dumps({"task": "getBook", "uri": uri}))
            check(text == compact({"error": {"code": 109, "extra": ""}}), "getBook %s: %r" % (uri, text))
        got = host.ask({"task": "getRecipe", "uri": key})
        check(got == {"recipe": {"id": "a", "title": "A.PWK"}, "age": 1704164645 - 7200}, "getRecipe: %r" % got)
        text = host.raw('{"task":"getRecipe","uri":"app://presets/books/summer/none.pwk"}')
        check(text == compact({"error": {"code": 108, "extra": ""}}), "getRecipe of a missing file: %r" % text)

        # ---- Listing -----------------------------------------------------------------------
        listing = host.ask({"task": "loadprocesses", "recipe": key})
        ids = [p["id"] for p in listing["processes"]]
        check(ids == ["p1", "p3", "p4"], "processes listed: %r" % ids)
        check(not os.path.exists(os.path.join(recipe_dir, "p2")), "a process of nothing but meta.json is removed")
        check(os.path.exists(os.path.join(recipe_dir, "p3", "sub", "keep.txt")), "a sub-folder keeps its process")
        by_id = {p["id"]: p for p in listing["processes"]}
        check(by_id["p1"]["location"] == p1, "location: %r" % by_id["p1"])
        check(by_id["p3"]["meta"] == {"active": False, "expanded": False}, "meta defaults: %r" % by_id["p3"])

        meta = {"expanded": True, "name": "M\u00fcnchen \u20ac"}
        check(host.ask({"task": "updateprocessesmeta", "recipe": key, "meta": [{"pid": "p1", "meta": meta}]}) == {},
              "updateprocessesmeta")
        with open(os.path.join(p1, "meta.json"), "rb") as f:
            stored = f.read()
        check(all(b < 128 for b in stored) and json.loads(stored) == meta, "meta.json is 7-bit JSON: %r" % stored)
        listing = host.ask({"task": "loadprocesses", "recipe": key})
        check({p["id"]: p for p in listing["processes"]}["p1"]["meta"] == dict(meta, active=False),
              "the listing reads the metadata back: %r" % listing)

        items = host.ask({"task": "loadprocessitems", "recipe": key, "pid": "p1"})
        files = {e["fid"]: e for e in items["files"]}
        check(sorted(files) == ["r1.jpg.pwl", "w1.jpg.pwl"], "item listing: %r" % items)
        e = files["r1.jpg.pwl"]
        check(e == {"pid": "p1", "fid": "r1.jpg.pwl", "dest": r1, "caption": "r1.jpg", "failed": False,
                    "source": "/photos/in1.jpg", "creationTime": 45000.25}, "item entry: %r" % e)
        for entry in items["files"]:
            with Image.open(entry["dest"]) as im:
                check(im.size == (64, 48), "result opens: %s" % entry["dest"])
        items = host.ask({"task": "loadprocessitems", "recipe": key, "pid": "p4"})
        check(len(items["files"]) == 1 and items["files"][0]["dest"] == loose and items["files"][0]["source"] == ""
              and items["files"][0]["creationTime"] > 0, "a result without item: %r" % items)

        # ---- saveFiles ---------------------------------------------------------------------
        out = os.path.join(root, "out")
        os.makedirs(out)
        req = {"task": "saveFiles", "recipe": key, "dest": out, "move": False,
               "files": [{"dest": r1, "pid": "p1"}, {"dest": stranger, "pid": "p1"}, {"dest": r1, "pid": "p1"}]}
        check(host.ask(req) == {"action": "copied", "total": 3, "succeeded": 1}, "saveFiles copy")
        with open(r1, "rb") as a, open(os.path.join(out, "r1.jpg"), "rb") as b:
            check(a.read() == b.read(), "the copy has the result's bytes")
        req = {"task": "saveFiles", "recipe": key, "dest": out, "move": True,
               "files": [{"dest": loose, "pid": "p4"}, {"dest": w1, "pid": "p1"}]}
        check(host.ask(req) == {"action": "moved", "total": 2, "succeeded": 2}, "saveFiles move")
        for name in ("loose0000.jpg", "w10000.jpg"):
            with Image.open(os.path.join(out, name)) as im:
                check(im.size == (64, 48), "moved result opens: " + name)
        check(not os.path.exists(w1) and not os.path.exists(os.path.join(p1, "w1.jpg.pwl")),
              "a moved result takes its item along")
        check(host.raw('{"task":"saveFiles","recipe":"x"}', timeout_ms=1500) is None, "saveFiles without files: no reply")

        # ---- Deleting ----------------------------------------------------------------------
        got = host.ask({"task": "deletefiles", "recipe": key, "process": "p1",
                        "files": [r1, stranger, p1 + "/../p3/sub/keep.txt", os.path.join(outside, "meta.json")]})
        check(got == {"deleted": [r1, r1]}, "deletefiles: the result and its item only: %r" % got)
        check(not os.path.exists(p1), "the last result gone, the process goes (meta.json alone is nothing)")
        check(host.ask({"task": "deleteprocess", "recipe": key, "process": "p3"}) == {}, "deleteprocess")
        check(not os.path.exists(os.path.join(recipe_dir, "p3")), "process folder removed")
        reply = host.ask({"task": "deleteprocess", "recipe": key, "process": "p3"})
        error = (reply or {}).get("error", {})
        check(error.get("code") == 105 and os.path.join(recipe_dir, "p3") in error.get("extra", "")
              and os.strerror(2) in error.get("extra", ""), "deleting a missing process names it: %r" % reply)

        # ---- Names that would leave the store ------------------------------------------------
        for pid in ("..", "../../../outside", "a/b", "p\u0000", "x" * 300):
            for task in ({"task": "loadprocessitems", "recipe": key, "pid": pid},
                         {"task": "deleteprocess", "recipe": key, "process": pid},
                         {"task": "deletefiles", "recipe": key, "process": pid, "files": [stranger]}):
                text = host.raw(json.dumps(task))
                check(text == compact({"error": {"code": 101, "extra": ""}}), "%r refused with 101: %r" % (task, text))
        for bad in ("..", "a\\b", "", "y" * 300, 5):
            text = host.raw(json.dumps({"task": "loadprocesses", "recipe": bad}))
            check(text == compact({"error": {"code": 100, "extra": ""}}), "recipe %r refused with 100: %r" % (bad, text))
        # ---- Two dots inside a name are an ordinary name ---------------------------------------
        store = os.path.join(tmp, "dn_pwk", "proc")
        for dkey, folder, dpid in (("Summer..2024.pwk", "Summer..2024.pwk", "run..1"),
                                   ("app://books/a..b.pwk", "app___books_a..b.pwk", "x..y"),
                                   ("../escape", ".._escape", "p...")):
            pdir = os.path.join(store, folder, dpid)
            got = host.ask({"task": "updateprocessesmeta", "recipe": dkey,
                            "meta": [{"pid": dpid, "meta": {"expanded": True}}]})
            check(got == {}, "%r/%r: updateprocessesmeta: %r" % (dkey, dpid, got))
            meta_file = os.path.join(pdir, "meta.json")
            check(os.path.isfile(meta_file) and open(meta_file).read() == '{"expanded":true}',
                  "%r/%r: meta.json written inside the store at %s" % (dkey, dpid, pdir))
            res = make_jpeg(os.path.join(pdir, "res.jpg"), "#30A050")
            got = host.ask({"task": "loadprocesses", "recipe": dkey})
            check(got == {"processes": [{"id": dpid, "location": pdir, "meta": {"expanded": True, "active": False}}]},
                  "%r: loadprocesses: %r" % (dkey, got))
            got = host.ask({"task": "loadprocessitems", "recipe": dkey, "pid": dpid})
            check([e.get("dest") for e in got.get("files", [])] == [res], "%r/%r: loadprocessitems: %r" % (dkey, dpid, got))
            got = host.ask({"task": "deletefiles", "recipe": dkey, "process": dpid, "files": [res]})
            check(got == {"deleted": [res]}, "%r/%r: deletefiles: %r" % (dkey, dpid, got))
            check(not os.path.exists(pdir), "%r/%r: the emptied process goes" % (dkey, dpid))
            make_jpeg(os.path.join(pdir, "other.jpg"), "#30A050")
            got = host.ask({"task": "deleteprocess", "recipe": dkey, "process": dpid})
            check(got == {} and not os.path.exists(pdir), "%r/%r: deleteprocess: %r" % (dkey, dpid, got))
        check(not os.path.exists(os.path.join(tmp, "dn_pwk", "escape")), "a key is one folder step inside the store")

        # ---- Process metadata that is no array -------------------------------------------------
        for meta in ({"pid": "m1", "meta": {"a": 1}}, "m1", 5, True, {}):
            text = host.raw(json.dumps({"task": "updateprocessesmeta", "recipe": "metakey", "meta": meta}))
            check(text == "{}", "meta %r: answered {}: %r" % (meta, text))
        check(not os.path.exists(os.path.join(store, "metakey")), "a meta that is no array writes nothing")
        for request in ({"task": "updateprocessesmeta", "recipe": "metakey"},
                        {"task": "updateprocessesmeta", "recipe": "metakey", "meta": None}):
            text = host.raw(json.dumps(request))
            check(text == compact({"error": {"code": 106, "extra": ""}}), "%r: 106: %r" % (request, text))

        check(tree(outside) == outside_before, "nothing outside the store was touched")
        check(host.ask({"task": "keepalive"}) == {}, "the worker still serves")
        host.close()
    finally:
        if proc is not None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        shutil.rmtree(root, ignore_errors=True)
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        sys.exit(1)
    print("process store oracle: all checks passed")


if __name__ == "__main__":
    main()
