#!/usr/bin/python3
"""The worker's language switch and localize mode, driven from outside.

Usage: localisation_worker.py <build dir>

The worker is copied into a fresh folder, so its program folder (and with it the
catalogue folder "locale") belongs to this test alone.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import zmq

BUILD = sys.argv[1]
FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)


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
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANG"}
    env.update(TMPDIR=os.path.join(folder, "tmp"), XDG_CONFIG_HOME=os.path.join(folder, "config"), **env_extra)
    os.makedirs(env["TMPDIR"], exist_ok=True)
    worker = os.path.join(folder, "plenwick-worker")
    return subprocess.Popen([worker, "-workerThreads", "4", *args], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env=env)


def wait_ports(folder, proc, timeout=20.0):
    port_file = os.path.join(folder, "tmp", "pwk_%d.json" % proc.pid)
    end = time.time() + timeout
    while time.time() < end:
        if os.path.exists(port_file):
            with open(port_file) as f:
                text = f.read()
            if text:
                return json.loads(text)
        if proc.poll() is not None:
            return None
        time.sleep(0.05)
    return None


def request(ctx, port, rid, payload, timeout_ms=10000):
    s = ctx.socket(zmq.DEALER)
    s.setsockopt(zmq.LINGER, 0)
    s.connect("tcp://127.0.0.1:%d" % port)
    s.send_multipart([rid.encode(), json.dumps(payload).encode()])
    reply = s.recv_multipart() if s.poll(timeout_ms) else None
    s.close()
    return reply


def set_language(ctx, port, rid, lang):
    reply = request(ctx, port, rid, {"task": "setLanguage", "language": lang})
    if reply is None:
        return None
    check(reply[0] == rid.encode() and reply[1] == b"application/json", "reply frames for %s: %r" % (lang, reply[:2]))
    return json.loads(reply[2])


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        check(False, "worker did not end")
    return proc.stdout.read().decode("utf-8", "replace")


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
    proc = start(folder, env)
    ports = wait_ports(folder, proc)
    check(ports is not None, "worker started")
    if ports is None:
        print(stop(proc))
        return
    ctx = zmq.Context()
    first = set_language(ctx, ports["default"], "1", "fr")
    expected_sep = {"decimalSeparator": ",", "thousandSeparator": "."} if german else \
        {"decimalSeparator": ".", "thousandSeparator": ","}
    check(first == {"language": "fr", "localeSettings": expected_sep}, "first setLanguage: %r" % first)
    check(set_language(ctx, ports["default"], "2", "de") == {"language": "de", "localeSettings": expected_sep},
          "second setLanguage")

    # Many switches at once on four worker threads: every request gets its own answer and
    # the worker keeps serving.
    results = {}

    def one(i):
        lang = ["de", "en", "fr", "pl"][i % 4]
        results[i] = (lang, set_language(ctx, ports["default"], "c%d" % i, lang))

    threads = [threading.Thread(target=one, args=(i,)) for i in range(40)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i, (lang, r) in results.items():
        check(r is not None and r.get("language") == lang, "concurrent setLanguage %d: %r" % (i, r))
    keep = request(ctx, ports["default"], "k", {"task": "keepalive"})
    check(keep is not None and keep[2] == b"{}", "still serving after the switches")
    ctx.destroy(linger=0)
    out = stop(proc)
    check("Localization problem" not in out, "no catalogue refused: %s" % out)


def test_no_thousands_separator(root):
    folder = os.path.join(root, "c-locale")
    os.makedirs(folder)
    shutil.copy2(os.path.join(BUILD, "plenwick-worker"), folder)
    proc = start(folder, {"LANG": "C", "LC_NUMERIC": "C"})
    ports = wait_ports(folder, proc)
    check(ports is not None, "worker started (C locale)")
    if ports is None:
        print(stop(proc))
        return
    ctx = zmq.Context()
    r = set_language(ctx, ports["default"], "1", "en")
    check(r == {"language": "en", "localeSettings": {"decimalSeparator": ".", "thousandSeparator": ","}},
          "C locale separators: %r" % r)
    ctx.destroy(linger=0)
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
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        sys.exit(1)
    print("localisation worker: all checks passed")


if __name__ == "__main__":
    main()
