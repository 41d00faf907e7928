#!/usr/bin/python3
"""The toolbox's mask and frame categories from outside, over fixture preset roots.

Usage: toolbox_presets.py <build dir>

tools/presets (copied into a fresh folder, so that its catalogue folder "locale" belongs to
this test) lists the trees and writes the thumbnails; the worker's localize mode writes
the translation templates. Checked:
  - the trees: subcategories, language variants for de, fr and en, ignore files, the
    ordered subfolder, bad entries (FIFO, folder, corrupt and 2^31-pixel pictures);
  - captions translated by catalogues made with msgfmt;
  - one 96 x 72 PNG per preset; damaged pictures show the error placeholder;
  - with the mask effect present: cache names are Python's MD5 of class and URI, a cache
    made stale with os.utime is rewritten, a cached thumbnail equals the fresh one;
  - the templates pass `msgfmt --check`.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import toolbox_fixture  # noqa: E402

BUILD = sys.argv[1]
FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)


def run(tool, args, env, timeout=120):
    r = subprocess.run([tool] + args, capture_output=True, timeout=timeout, env=env)
    return r.returncode, r.stdout.decode("utf-8"), r.stderr.decode("utf-8")


def tree(out):
    """The listed tree as (depth, text, uri) rows; subcategories with uri None."""
    rows = []
    for line in out.splitlines()[1:]:
        depth = (len(line) - len(line.lstrip(" "))) // 2
        text = line.strip()
        if text.startswith("[") and text.endswith("]"):
            rows.append((depth, text[1:-1], None))
        else:
            name, _, uri = text.partition("  ")
            rows.append((depth, name, uri))
    return rows


def is_placeholder(png, glyph):
    r = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "toolbox_placeholder.py"), png, glyph],
                       capture_output=True, text=True)
    return r.stdout.strip() == "ok"


def msgfmt(po_text, mo):
    os.makedirs(os.path.dirname(mo), exist_ok=True)
    po = mo[:-3] + ".po"
    with open(po, "w", encoding="utf-8") as f:
        f.write('msgid ""\nmsgstr "Content-Type: text/plain; charset=UTF-8\\n"\n\n' + po_text)
    subprocess.run(["/usr/bin/msgfmt", "-o", mo, po], check=True)


def main():
    root = tempfile.mkdtemp(prefix="toolbox_presets_")
    try:
        fx = toolbox_fixture.make_roots(os.path.join(root, "fx"))
        bindir = os.path.join(root, "bin")
        os.makedirs(bindir)
        tool = os.path.join(bindir, "presets")
        shutil.copy2(os.path.join(BUILD, "tools", "presets"), tool)
        # Catalogues: English captions for the subcategory and one mask.
        msgfmt('msgid "Masken"\nmsgstr "Masks"\n\nmsgid "Eigene Masken"\nmsgstr "My masks"\n',
               os.path.join(bindir, "locale", "en", "LC_MESSAGES", "default.mo"))
        msgfmt('msgid "oval"\nmsgstr "Oval (en)"\n', os.path.join(bindir, "locale", "en", "LC_MESSAGES", "BitmapFXMasks.mo"))
        msgfmt('msgid "oval"\nmsgstr "Ovale"\n', os.path.join(bindir, "locale", "fr", "LC_MESSAGES", "BitmapFXMasks.mo"))
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(root, "data"), HOME=os.path.join(root, "home"))
        roots = ["--app", fx["app"], "--user", fx["user"], "--common", fx["common"]]

        # ---- Trees ---------------------------------------------------------------------
        for lang, wave, app_cap, user_cap, oval in (("de", "wave_de", "Masken", "Eigene Masken", "oval"),
                                                   ("fr", "wave_en", "Masken", "Eigene Masken", "Ovale"),
                                                   ("en", "wave_en", "Masks", "My masks", "Oval (en)")):
            rc, out, err = run(tool, ["list", "mask"] + roots + ["--lang", lang], env)
            check(rc == 0, "list mask %s exits 0 (%d): %s" % (lang, rc, err))
            rows = tree(out)
            names = [r[1] for r in rows]
            check(rows[:1] == [(1, app_cap, None)], "%s: first the application subcategory: %r" % (lang, rows[:1]))
            check((1, user_cap, None) in rows, "%s: the user subcategory %r: %r" % (lang, user_cap, names))
            check(wave in names and not {"wave", "wave_de", "wave_en"} - {wave} & set(names),
                  "%s: one variant of wave, %s: %r" % (lang, wave, names))
            check(oval in names, "%s: caption of oval is %r: %r" % (lang, oval, names))
            check("hidden" not in names, "%s: ignored mask hidden" % lang)
            check("fifo" not in names and "folder" not in names, "%s: no FIFO or folder: %r" % (lang, names))
            check({"corrupt", "huge", "shared", "box", "diamond", "soft", "mine"} <= set(names),
                  "%s: the rest listed: %r" % (lang, names))
            i = names.index("classic") if "classic" in names else -1
            check(i >= 0 and rows[i][0] == 2 and rows[i + 1][:2] == (3, "gold") and rows[i + 2][:2] == (4, "soft"),
                  "%s: 01.Classic/Gold becomes classic/gold: %r" % (lang, rows[i:i + 3]))
            app_names = [r[1] for r in rows[1:rows.index((1, user_cap, None))] if r[0] == 2]
            check(app_names == sorted(app_names, key=str.lower), "%s: sorted by caption: %r" % (lang, app_names))
        rc, out, err = run(tool, ["list", "frame"] + roots + ["--lang", "de"], env)
        rows = tree(out)
        names = [r[1] for r in rows]
        check(rc == 0 and names == ["Rahmen", "classic", "gold", "wood", "empty", "gold"],
              "frame tree: %r %s" % (names, err))

        # ---- Thumbnails ----------------------------------------------------------------
        out_dir = os.path.join(root, "out")
        rc, out, err = run(tool, ["thumbs", "mask"] + roots + ["--lang", "de", out_dir], env)
        check(rc == 0, "thumbs mask exits 0: %s" % err)
        pngs = {}
        for dirpath, _, files in os.walk(out_dir):
            for f in files:
                pngs[os.path.splitext(f)[0]] = os.path.join(dirpath, f)
        expected = {"oval", "diamond", "box", "wave_de", "soft", "mine", "shared", "corrupt", "huge"}
        check(set(pngs) == expected, "one PNG per mask preset: %r" % sorted(pngs))
        for name, png in pngs.items():
            with Image.open(png) as im:
                check(im.size == (96, 72), "%s is 96 x 72: %r" % (name, im.size))
        # A GIF mask is shown like the others; the damaged and oversized ones are not.
        check("diamond" in pngs and not is_placeholder(pngs["diamond"], "2717"), "the GIF mask diamond is shown")
        for bad in ("corrupt", "huge"):
            if bad in pngs:
                check(is_placeholder(pngs[bad], "2717"), "%s shows the error placeholder" % bad)
        rc, out, err = run(tool, ["thumbs", "frame"] + roots + [os.path.join(root, "frames")], env)
        frames = sorted(os.path.splitext(f)[0] for _, _, fs in os.walk(os.path.join(root, "frames")) for f in fs)
        check(frames == ["empty", "gold", "wood"], "one PNG per frame preset: %r %s" % (frames, err))

        cache_dir = None
        for dirpath, dirs, _ in os.walk(os.path.join(root, "data")):
            if os.path.basename(dirpath) == "ToolboxThumbCache":
                cache_dir = dirpath
        mask_effect = "oval" in pngs and not is_placeholder(pngs["oval"], "2717")
        if not mask_effect:
            print("skip: the mask effect is not part of this build; cache checks skipped", flush=True)
            check(cache_dir is None or not os.listdir(cache_dir), "no cache files without thumbnails")
        else:
            # ---- The cache ---------------------------------------------------------------
            rc, out, _ = run(tool, ["list", "mask"] + roots + ["--lang", "de"], env)
            uris = {r[1]: r[2] for r in tree(out) if r[2]}
            cls = {n: ("TUserBitmapFXMaskToolboxPreset" if n == "mine" else "TBitmapFXMaskToolboxPreset")
                   for n in uris}
            want = {hashlib.md5((cls[n] + uris[n]).encode()).hexdigest() + ".bmp"
                    for n in uris if n not in ("corrupt", "huge")}
            rc, out, _ = run(tool, ["list", "frame"] + roots + ["--lang", "de"], env)
            want |= {hashlib.md5(("TBitmapFXFrameToolboxPreset" + r[2]).encode()).hexdigest() + ".bmp"
                     for r in tree(out) if r[2]}
            have = set(os.listdir(cache_dir)) if cache_dir else set()
            check(have == want, "cache names are md5(class + URI): %r vs %r" % (sorted(have), sorted(want)))
            fresh = {n: open(p, "rb").read() for n, p in pngs.items()}
            out2 = os.path.join(root, "out2")
            run(tool, ["thumbs", "mask"] + roots + ["--lang", "de", out2], env)
            for n, p in pngs.items():
                again = os.path.join(out2, os.path.relpath(p, out_dir))
                a = Image.open(p).convert("RGBA").tobytes()
                b = Image.open(again).convert("RGBA").tobytes()
                check(a == b, "cached thumbnail of %s equals the fresh one" % n)
            oval_cache = os.path.join(cache_dir, hashlib.md5((cls["oval"] + uris["oval"]).encode()).hexdigest() + ".bmp")
            before = os.stat(oval_cache).st_mtime
            # The mask changes and becomes newer than its cache file (still in the past).
            oval = os.path.join(fx["mask_dirs"]["app"], "oval.png")
            toolbox_fixture.mask_picture(oval, (160, 120), "rect", 1)
            os.utime(oval, (before + 0.5, before + 0.5))
            time.sleep(0.6)
            run(tool, ["thumbs", "mask"] + roots + ["--lang", "de", os.path.join(root, "out3")], env)
            check(os.stat(oval_cache).st_mtime > before + 0.5, "a stale cache file is rewritten")
            changed = Image.open(os.path.join(root, "out3", os.path.relpath(pngs["oval"], out_dir))).convert("RGBA")
            check(changed.tobytes() != Image.open(pngs["oval"]).convert("RGBA").tobytes(),
                  "the rewritten thumbnail shows the new mask")

        # ---- Translation templates -----------------------------------------------------
        worker_dir = os.path.join(root, "worker")
        os.makedirs(worker_dir)
        worker = os.path.join(worker_dir, "plenwick-worker")
        shutil.copy2(os.path.join(BUILD, "plenwick-worker"), worker)
        os.rename(fx["app"], os.path.join(worker_dir, "presets"))
        templates = os.path.join(root, "pot")
        r = subprocess.run([worker, "-localize" + templates], capture_output=True, timeout=120, env=env)
        check(r.returncode == 0, "localize exits 0: %s" % r.stderr.decode("utf-8", "replace"))
        pots = sorted(f for f in os.listdir(templates)) if os.path.isdir(templates) else []
        check("BitmapFXMasks.pot" in pots and "BitmapFXFrames.pot" in pots, "templates written: %r" % pots)
        for pot in pots:
            c = subprocess.run(["/usr/bin/msgfmt", "--check", "-o", os.devnull, os.path.join(templates, pot)],
                               capture_output=True, text=True)
            check(c.returncode == 0, "msgfmt --check %s: %s" % (pot, c.stderr))
        if "BitmapFXMasks.pot" in pots:
            text = open(os.path.join(templates, "BitmapFXMasks.pot"), encoding="utf-8").read()
            check('msgid "oval"' in text and 'msgid "soft"' in text, "mask captions in the template")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        sys.exit(1)
    print("ok")


main()
