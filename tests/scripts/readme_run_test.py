#!/usr/bin/python3
"""scripts/run.sh itself, and the README's commands as they stand in the README.

From a copy of the source tree (its files as git lists them), whose build/release is the
given build folder (so nothing is compiled that the build has not already), the README's
`scripts/run.sh` is started as written: it sets up, builds the worker (nothing to do), starts
the tools build in the background and becomes the worker. A pyzmq DEALER then gets the
keepalive reply from the port file's port; the README's `$ ...` examples run in the copy as
written (the apply example's photo only moved to this test's folder) and must print what the
README shows; the README's `fxapply gallery photo.jpg out/` runs in a folder with a photo and
must write every recipe's picture. The worker is stopped with SIGTERM, the tools build by
`scripts/tools-build.sh stop`, and nothing of either may be left running. The Python those
commands run (the request tool, the gallery's drawing of its sample packages) may import
only what run.sh's setup (`scripts/setup.sh --worker`) installs.

    tests/scripts/readme_run_test.py BUILD
"""
import ast
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import zmq
from PIL import Image

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1])
failures = []


def expect(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def copy_tree(target):
    names = subprocess.run(["git", "-C", SOURCE, "ls-files", "-z"], check=True, capture_output=True).stdout
    for name in names.decode().split("\0"):
        if not name or not os.path.lexists(os.path.join(SOURCE, name)):
            continue
        os.makedirs(os.path.join(target, os.path.dirname(name)), exist_ok=True)
        shutil.copy2(os.path.join(SOURCE, name), os.path.join(target, name), follow_symlinks=False)


def readme_examples(text):
    """The README's shell examples: (command, the output it shows), from indented blocks whose
    lines start with "$ " (a here-document runs to its end word)."""
    examples = []
    rows = text.split("\n")
    i = 0
    while i < len(rows):
        m = re.match(r"^    \$ (.*)$", rows[i])
        if not m:
            i += 1
            continue
        command = [m.group(1)]
        i += 1
        heredoc = re.search(r"<<'(\w+)'", command[0])
        if heredoc:
            while i < len(rows) and rows[i][4:] != heredoc.group(1):
                command.append(rows[i][4:])
                i += 1
            command.append(rows[i][4:])
            i += 1
        shown = []
        while i < len(rows) and rows[i].startswith("    ") and not rows[i].startswith("    $ "):
            shown.append(rows[i][4:])
            i += 1
        examples.append(("\n".join(command), "\n".join(shown)))
    return examples


def stop_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


work = tempfile.mkdtemp(prefix="pwk-readme-")
tree, tmp, photos = (os.path.join(work, n) for n in ("tree", "tmp", "photos"))
os.makedirs(tmp)
os.makedirs(photos)
copy_tree(tree)
os.makedirs(os.path.join(tree, "build"))
os.symlink(BUILD, os.path.join(tree, "build", "release"))
with open(os.path.join(tree, "README.md"), encoding="utf-8") as f:
    readme = f.read()

# What the README's commands run in Python (the request tool, the gallery's drawing of its
# sample packages) needs no more than run.sh installs: `scripts/setup.sh --worker`.
DEBIAN_MODULES = {"numpy": "python3-numpy", "PIL": "python3-pil", "zmq": "python3-zmq"}


def worker_packages():
    with open(os.path.join(SOURCE, "scripts", "setup.sh"), encoding="utf-8") as f:
        body = re.search(r"^worker_packages=\((.*?)^\)", f.read(), re.S | re.M).group(1)
    return {word for line in body.split("\n") for word in line.split("#")[0].split()}


def imports(path):
    """The top-level names of the modules a Python file imports."""
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    names = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            names |= {a.name.split(".")[0] for a in node.names}
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            names.add(node.module.split(".")[0])
    return names


installed = worker_packages()
# The tree's own modules, by name (the scripts put their folders on the path).
own_modules = {os.path.basename(n)[:-3]: os.path.join(SOURCE, n) for n in subprocess.run(
    ["git", "-C", SOURCE, "ls-files", "*.py"], check=True, capture_output=True, text=True).stdout.split()}
scripts = [os.path.join(SOURCE, "tools", "pwk-request")] + sorted(
    os.path.join(SOURCE, "tools", "gallery", n) for n in os.listdir(os.path.join(SOURCE, "tools", "gallery"))
    if n.endswith(".py"))
for script in scripts:
    # The script and the tree's modules it imports, and theirs.
    files, seen = [script], {script}
    while files:
        path = files.pop()
        for module in sorted(imports(path) - set(sys.stdlib_module_names)):
            if module in own_modules:
                if own_modules[module] not in seen:
                    seen.add(own_modules[module])
                    files.append(own_modules[module])
                continue
            package = DEBIAN_MODULES.get(module, "no package known")
            expect(package in installed, f"{os.path.relpath(path, SOURCE)} (run by "
                   f"{os.path.relpath(script, SOURCE)}) imports {module}: scripts/setup.sh --worker installs "
                   f"it ({package})")

# The README starts with the two commands, run.sh first.
starts = [r for r in readme.split("\n")[1:6] if r.startswith("    ")]
expect(len(starts) >= 2 and starts[0].split()[0] == "scripts/run.sh" and starts[1].split()[0] == "scripts/test.sh",
       f"the README starts with scripts/run.sh and scripts/test.sh: {starts[:2]}")

photo = os.path.join(photos, "photo.jpg")
Image.new("RGB", (160, 120), (200, 120, 60)).save(photo, quality=92)
env = dict(os.environ, TMPDIR=tmp)
for variable in ("PWK_TOOL_SERVERS", "PWK_SHARD"):
    env.pop(variable, None)
log = open(os.path.join(work, "run.log"), "wb")
run = subprocess.Popen(["bash", "-c", "scripts/run.sh"], cwd=tree, env=env, stdin=subprocess.DEVNULL,
                       stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
port_file = os.path.join(tmp, f"pwk_{run.pid}.json")
worker_pid = run.pid
try:
    deadline = time.monotonic() + 600
    ports = None
    while time.monotonic() < deadline and run.poll() is None:
        # run.sh's shell execs the worker, which writes pwk_<its pid>.json.
        names = [n for n in os.listdir(tmp) if re.match(r"^pwk_\d+\.json$", n)]
        if names:
            try:
                with open(os.path.join(tmp, names[0]), encoding="utf-8") as f:
                    ports = json.load(f)
                worker_pid = int(names[0][4:-5])
                break
            except (OSError, ValueError):
                pass
        time.sleep(0.2)
    if not expect(ports is not None and "default" in ports,
                  f"scripts/run.sh started the worker and it wrote its port file (exit {run.poll()})"):
        with open(os.path.join(work, "run.log"), "rb") as f:
            print(f.read()[-3000:].decode(errors="replace"))
        raise SystemExit(1)
    expect(worker_pid == run.pid, "run.sh became the worker (its port file bears run.sh's id)")

    # A pyzmq host's keepalive.
    context = zmq.Context()
    socket = context.socket(zmq.DEALER)
    socket.setsockopt(zmq.LINGER, 0)
    socket.connect(f"tcp://127.0.0.1:{ports['default']}")
    socket.send_multipart([b"7", b'{"task":"keepalive"}'])
    reply = socket.recv_multipart() if socket.poll(120000) else None
    expect(reply is not None and reply[0] == b"7" and json.loads(reply[-1]) == {},
           f"a pyzmq DEALER's keepalive is answered {{}}: {reply}")
    socket.close()
    context.term()

    # The README's examples, as written (the apply example's photo moved to this folder).
    examples = readme_examples(readme)
    expect(any("keepalive" in c for c, _ in examples) and any('"apply"' in c for c, _ in examples),
           f"the README shows a keepalive and an apply example: {len(examples)} examples")
    for command, shown in examples:
        sources = re.findall(r'"source": "([^"]+)"', command)
        for source in sources:
            if os.path.basename(source) != os.path.basename(photo):
                shutil.copyfile(photo, os.path.join(photos, os.path.basename(source)))
            command = command.replace(source, os.path.join(photos, os.path.basename(source)))
        done = subprocess.run(["bash", "-c", command], cwd=tree, env=env, capture_output=True, text=True, timeout=600)
        first = command.split("\n")[0]
        if not expect(done.returncode == 0, f"README: {first}: exit {done.returncode} {done.stderr[-400:]!r}"):
            continue
        try:
            got, want = json.loads(done.stdout), json.loads(shown)
        except ValueError:
            expect(done.stdout.strip() == shown.strip(), f"README: {first}: prints {done.stdout.strip()[:200]!r}")
            continue
        if isinstance(want, dict) and "success" in want:
            # The same results in the same places; times and folders are this run's own.
            ok = (len(got.get("success", [])) == len(want["success"]) and got.get("failed") == want.get("failed")
                  and all(g.get(k) == w.get(k) for g, w in zip(got["success"], want["success"])
                          for k in ("pid", "fid", "caption"))
                  and all(os.path.isfile(g.get("dest", "")) for g in got["success"]))
            expect(ok, f"README: {first}: answers as shown, its results written: {done.stdout[:300]!r}")
        else:
            expect(got == want, f"README: {first}: prints {got!r} as shown")

    # The README's gallery command, in a folder with a photo.
    gallery = re.findall(r"`(fxapply gallery [^`\[]*?)\s*(?:\[|`)", readme)
    if expect(len(gallery) >= 1, f"the README shows fxapply gallery: {gallery}"):
        args = gallery[0].split()
        done = subprocess.run([os.path.join(BUILD, "tools", "fxapply")] + args[1:], cwd=photos, env=env,
                              capture_output=True, text=True, timeout=1200)
        expect(done.returncode == 0, f"README: {gallery[0]}: exit {done.returncode} {done.stderr[-800:]!r}")
        out = os.path.join(photos, args[-1])
        recipes = sorted(n[:-5] for n in os.listdir(os.path.join(tree, "tools", "gallery")) if n.endswith(".json"))
        missing = [r for r in recipes if not os.path.isfile(os.path.join(out, r + ".png"))]
        expect(not missing and os.path.isfile(os.path.join(out, "contact-sheet.png")),
               f"README: {gallery[0]}: a picture per recipe and the contact sheet (missing: {missing})")
        expect(not [n for n in os.listdir(tmp) if n.startswith("fxapply-samples-")],
               "the gallery's sample packages are removed")

    # Stopped as the README says (SIGTERM), and the tools build with it.
    os.kill(worker_pid, signal.SIGTERM)
    try:
        code = run.wait(timeout=120)
    except subprocess.TimeoutExpired:
        code = None
    expect(code == 0, f"the worker ends on SIGTERM with exit 0: {code}")
    stop = subprocess.run(["bash", os.path.join(tree, "scripts", "tools-build.sh"), "stop",
                           os.path.join(tree, "build", "release")], capture_output=True, text=True, timeout=200)
    expect(stop.returncode == 0, f"tools-build.sh stop: exit {stop.returncode} {stop.stderr!r}")
    lock = os.path.join(BUILD, ".pwk-tools-build.lock")
    expect(subprocess.run(["flock", "-n", lock, "true"]).returncode == 0, "no tools build holds its lock any more")
finally:
    stop_group(run)
    log.close()
    shutil.rmtree(work, ignore_errors=True)

print(f"readme_run_test: {len(failures)} failed" if failures else "readme_run_test: all passed")
sys.exit(1 if failures else 0)
