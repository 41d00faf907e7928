#!/usr/bin/python3
"""The worker's language switch and localize mode, driven from outside.

Usage: localisation_worker.py <build dir>

The worker is copied into a fresh folder, so its program folder (and with it the
catalogue folder "locale") belongs to this test alone.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect as check, failures, start_worker, stop_worker, worker_json, worker_request  # noqa: E402

BUILD = sys.argv[1]


def make_catalogue(folder, lang, msgs):
    out = os.path.join(folder, "locale", lang, "LC_MESSAGES")
    os.makedirs(out, exist_ok=True)
    po = os.path.join(out, "default.po")
    with open(po, "w", encoding="utf-8") as f:
        f.write('msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n')
        for k, v in msgs.items():
            f.write("msgid %s\nmsgstr %s\n\n" % (json.dumps(k), json.dumps(v)))
    subprocess.run(["msgfmt", "-o", os.path.join(out, "default.mo"), po], check=True)


def start(folder, env_extra, *args):
    """The worker copied into folder, in the environment's settings without its locale ones
    but env_extra's; its console is kept."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANG"}
    env.update(TMPDIR=os.path.join(folder, "tmp"), XDG_CONFIG_HOME=os.path.join(folder, "config"), **env_extra)
    return start_worker(folder, env, "-workerThreads", "4", *args, output=subprocess.PIPE)


def set_language(port, rid, lang):
    return worker_json(port, {"task": "setLanguage", "language": lang}, timeout_ms=10000, rid=rid)


def stop(proc):
    ended, out = stop_worker(proc)
    check(ended, "worker ended on SIGTERM")
    return out


def have_locale(name):
    out = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.lower().split()
    return name.lower().replace("utf-8", "utf8") in out


def test_set_language(root):
    folder = os.path.join(root, "switch")
    os.makedirs(folder)
    shutil.copy2(os.path.join(BUILD, "plenwick-worker"), folder)
    make_catalogue(folder, "de", {"Datei": "Datei"})
    make_catalogue(folder, "en", {"Datei": "File"})
    env = {"LANG": "C"}
    german = have_locale("de_DE.utf8")
    if german:
        env["LC_NUMERIC"] = "de_DE.UTF-8"
    proc, ports = start(folder, env)
    check(ports is not None, "worker started")
    if ports is None:
        print(stop(proc))
        return
    first = set_language(ports["default"], "1", "fr")
    expected_sep = {"decimalSeparator": ",", "thousandSeparator": "."} if german else \
        {"decimalSeparator": ".", "thousandSeparator": ","}
    check(first == {"language": "fr", "localeSettings": expected_sep}, "first setLanguage: %r" % first)
    check(set_language(ports["default"], "2", "de") == {"language": "de", "localeSettings": expected_sep},
          "second setLanguage")

    # Many switches at once on four worker threads: every request gets its own answer and
    # the worker keeps serving.
    results = {}

    def one(i):
        lang = ["de", "en", "fr", "pl"][i % 4]
        results[i] = (lang, set_language(ports["default"], "c%d" % i, lang))

    threads = [threading.Thread(target=one, args=(i,)) for i in range(40)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i, (lang, r) in results.items():
        check(r is not None and r.get("language") == lang, "concurrent setLanguage %d: %r" % (i, r))
    keep = worker_request(ports["default"], {"task": "keepalive"}, timeout_ms=10000, rid="k")
    check(keep is not None and keep[1] == b"{}", "still serving after the switches")
    out = stop(proc)
    check("Localization problem" not in out, "no catalogue refused: %s" % out)


def test_no_thousands_separator(root):
    folder = os.path.join(root, "c-locale")
    os.makedirs(folder)
    shutil.copy2(os.path.join(BUILD, "plenwick-worker"), folder)
    proc, ports = start(folder, {"LANG": "C", "LC_NUMERIC": "C"})
    check(ports is not None, "worker started (C locale)")
    if ports is None:
        print(stop(proc))
        return
    r = set_language(ports["default"], "1", "en")
    check(r == {"language": "en", "localeSettings": {"decimalSeparator": ".", "thousandSeparator": ","}},
          "C locale separators: %r" % r)
    stop(proc)


def test_localize(root):
    worker = os.path.join(BUILD, "plenwick-worker")
    env = dict(os.environ, TMPDIR=root, XDG_CONFIG_HOME=os.path.join(root, "config"))
    r = subprocess.run([worker, "-localize/proc/x"], capture_output=True, timeout=60, env=env)
    out = r.stdout.decode("utf-8")
    check(r.returncode == 0, "localize with an uncreatable folder exits 0, got %d" % r.returncode)
    check(out.splitlines() == ['Das Verzeichnis "/proc/x" kann nicht erzeugt werden.'], "localize line: %r" % out)

    target = os.path.join(root, "templates", "deep")
    r = subprocess.run([worker, "/LOCALIZE" + target], capture_output=True, timeout=60, env=env)
    check(r.returncode == 0, "localize into a new folder exits 0")
    check(os.path.isdir(target), "localize creates the folder with its parents")
    check("Strg+C" not in r.stdout.decode("utf-8"), "localize starts no server")


def main():
    root = tempfile.mkdtemp(prefix="pwk-l10n-")
    try:
        test_set_language(root)
        test_no_thousands_separator(root)
        test_localize(root)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("localisation worker: all checks passed")


if __name__ == "__main__":
    main()
