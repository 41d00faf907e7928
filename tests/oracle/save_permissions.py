# oracle test: ctest runs it in a temporary folder, given the build folder.
"""Saves of the tools that permissions stop, run as an unprivileged user (root passes every
check: as root the tools run under setpriv as the user nobody, on files that user owns).

A file its owner made read-only (0444) is refused by every save road, as cp refuses it
without force, in a folder the user may write as in one they may not: the tool exits
non-zero, names the user's file (never a hidden temporary file) and the cause, and the
file keeps its bytes, mode and inode with nothing left beside it. A new file in a folder
the user may not write is refused the same way. A file the user may write but not read
(0200) is saved by every road that need not read it, and keeps its mode; a road that edits
it refuses it, naming it.

A file in a locked folder is written in place, and the backup of its old bytes goes to the
first place that can hold it: with the cache folder on a full disk the temporary folder
takes it and the save succeeds; when no place can, the file is not touched and the message
names each place and why it failed there. Both run in a mount namespace of their own with
small tmpfs mounts (root only)."""
import errno
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import expect, failures  # noqa: E402
from save_roads import make_cases  # noqa: E402

build = sys.argv[1]
ROOT = os.geteuid() == 0
USER = 65534


def reachable(path):
    """Every folder above path may be passed through by anyone."""
    path = os.path.abspath(path)
    while path != "/":
        path = os.path.dirname(path)
        if not os.stat(path).st_mode & 0o001:
            return False
    return True


base = tempfile.gettempdir()
if ROOT and not reachable(os.path.join(base, "x")):
    base = "/tmp"
work = tempfile.mkdtemp(prefix="save_permissions_", dir=base)
os.chmod(work, 0o755)
inputs = os.path.join(work, "inputs")
os.makedirs(inputs)
if ROOT and not reachable(os.path.join(build, "tools", "ieconv")):
    # The build folder is out of the user's reach (a clone in a private folder): the tools
    # the roads run are linked (or copied) into a folder the user can reach, as the programs
    # themselves rather than the test run's fork-server clients.
    stand_in = os.path.join(work, "build")
    os.makedirs(os.path.join(stand_in, "tools"))
    os.chmod(stand_in, 0o755)
    os.chmod(os.path.join(stand_in, "tools"), 0o755)
    for tool in ("ieconv", "viewtool", "rastertool", "dnmeta"):
        real = os.path.join(build, "tools", "real", tool)
        src = real if os.path.exists(real) else os.path.join(build, "tools", tool)
        dst = os.path.join(stand_in, "tools", tool)
        try:
            os.link(src, dst)
        except OSError:
            shutil.copy2(src, dst)
    build = stand_in
CASES = make_cases(build, inputs)
for entry in os.listdir(inputs):
    os.chmod(os.path.join(inputs, entry), 0o644)
AS_USER = ["setpriv", f"--reuid={USER}", f"--regid={USER}", "--clear-groups", "--"] if ROOT else []


def own(path):
    """The user the tools run as owns path."""
    if ROOT:
        os.chown(path, USER, USER)


def folder_for(name, what):
    folder = os.path.join(work, (name + " " + what).replace(" ", "_"))
    shutil.rmtree(folder, ignore_errors=True)
    for sub in ("target", "tmp", "cache"):
        os.makedirs(os.path.join(folder, sub))
        own(os.path.join(folder, sub))
    return folder


def run(command, folder):
    env = dict(os.environ, TMPDIR=os.path.join(folder, "tmp"), XDG_CACHE_HOME=os.path.join(folder, "cache"))
    r = subprocess.run(AS_USER + command, capture_output=True, env=env, timeout=300)
    return r.returncode, (r.stdout + r.stderr).decode(errors="replace")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def left(folder, *keep):
    """What lies in the target's folder besides keep, and in the temporary and cache folders."""
    return (sorted(set(os.listdir(os.path.join(folder, "target"))) - set(keep)) +
            os.listdir(os.path.join(folder, "tmp")) + os.listdir(os.path.join(folder, "cache")))


def refused(name, what, code, said, target, cause=errno.EACCES):
    expect(code != 0, f"{name}, {what}: refused (exit {code})")
    base_name = os.path.basename(target)
    expect(base_name in said and os.strerror(cause) in said,
           f"{name}, {what}: the file and the cause are named: {said[-300:]!r}")
    expect("." + base_name + "." not in said, f"{name}, {what}: no temporary file is named: {said[-300:]!r}")


for name, command, ext, good, names_cause, old, reads in CASES:
    # A read-only file, in a folder the user may write and in one they may not.
    for locked in (False, True):
        what = "read-only file" + (" in a read-only folder" if locked else "")
        folder = folder_for(name, what)
        target = os.path.join(folder, "target", "p." + ext)
        shutil.copyfile(old, target)
        own(target)
        os.chmod(target, 0o444)
        inode = os.stat(target).st_ino
        if locked:
            os.chmod(os.path.dirname(target), 0o555)
        code, said = run(command(target), folder)
        os.chmod(os.path.dirname(target), 0o755)
        refused(name, what, code, said, target)
        st = os.stat(target)
        expect(read(target) == read(old) and st.st_ino == inode and st.st_mode & 0o7777 == 0o444,
               f"{name}, {what}: the file keeps its bytes, inode and mode")
        expect(left(folder, "p." + ext) == [], f"{name}, {what}: nothing left: {left(folder, 'p.' + ext)}")

    # A new file in a folder the user may not write (an edit has a file to start from).
    if not reads:
        what = "new file in a read-only folder"
        folder = folder_for(name, what)
        target = os.path.join(folder, "target", "p." + ext)
        os.chmod(os.path.dirname(target), 0o555)
        code, said = run(command(target), folder)
        os.chmod(os.path.dirname(target), 0o755)
        if names_cause:
            refused(name, what, code, said, target)
        else:
            expect(code != 0, f"{name}, {what}: refused (exit {code})")
        expect(left(folder) == [], f"{name}, {what}: nothing made: {left(folder)}")

    # A file the user may write but not read.
    what = "write-only file"
    folder = folder_for(name, what)
    target = os.path.join(folder, "target", "p." + ext)
    shutil.copyfile(old, target)
    own(target)
    os.chmod(target, 0o200)
    code, said = run(command(target), folder)
    expect(os.stat(target).st_mode & 0o7777 == 0o200, f"{name}, {what}: the file stays 0200")
    os.chmod(target, 0o600)
    if reads:
        refused(name, what, code, said, target)
        expect(read(target) == read(old), f"{name}, {what}: the file keeps its bytes")
    else:
        expect(code == 0, f"{name}, {what}: saved: exit {code} {said[-300:]!r}")
        try:
            expect(good(target), f"{name}, {what}: the new file is whole")
        except Exception as e:  # noqa: BLE001
            expect(False, f"{name}, {what}: the new file is whole ({e})")
    expect(left(folder, "p." + ext) == [], f"{name}, {what}: nothing left: {left(folder, 'p.' + ext)}")


# The backup of a file in a locked folder, with the cache folder on a full disk: run in a
# mount namespace of its own with small tmpfs mounts over the cache folder (filled) and, for
# "nowhere", over the temporary folder (room for the new file but not for the old one).
DRIVER = r'''
import json, os, subprocess, sys
cases = json.loads(sys.argv[1])
for case in cases:
    folder, size_tmp = case["folder"], case["tmp_size"]
    cache, tmp = os.path.join(folder, "cache"), os.path.join(folder, "tmp")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0755,uid=%d,gid=%d" % (case["user"], case["user"]),
                    "none", cache], check=True)
    if size_tmp:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755,uid=%d,gid=%d" % (size_tmp, case["user"], case["user"]),
                        "none", tmp], check=True)
    fd = os.open(os.path.join(cache, "fill"), os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        while os.write(fd, b"\0" * 4096) > 0:
            pass
    except OSError:
        pass
    os.close(fd)
    env = dict(os.environ, TMPDIR=tmp, XDG_CACHE_HOME=cache)
    r = subprocess.run(case["command"], capture_output=True, env=env)
    backups = os.path.join(cache, "Dorneval", "backups")
    print(json.dumps([r.returncode, (r.stdout + r.stderr).decode(errors="replace"),
                      sorted(os.listdir(tmp)), sorted(os.listdir(backups)) if os.path.isdir(backups) else []]),
          flush=True)
'''
if not ROOT or subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
    print("skip: the backup on a full cache disk: needs root and a mount namespace of its own (unshare -m)")
else:
    BIG = os.path.join(work, "big.bin")
    with open(BIG, "wb") as f:
        f.write(os.urandom(1 << 20))
    runs = []
    for name, command, ext, good, names_cause, old, reads in CASES:
        for nowhere in (False, True):
            # With no place for the backup the old file is larger than the temporary folder.
            if nowhere and (reads or not names_cause):
                continue
            what = "locked folder, " + ("no place for the backup" if nowhere else "full cache disk")
            folder = folder_for(name, what)
            target = os.path.join(folder, "target", "p." + ext)
            shutil.copyfile(BIG if nowhere else old, target)
            own(target)
            os.chmod(target, 0o644)
            os.chmod(os.path.dirname(target), 0o555)
            runs.append((name, what, nowhere, good, target, BIG if nowhere else old, folder, os.stat(target).st_ino,
                         {"folder": folder, "tmp_size": (512 << 10) if nowhere else 0, "user": USER,
                          "command": AS_USER + command(target)}))
    r = subprocess.run(["unshare", "-m", "--propagation", "private", "/usr/bin/python3", "-c", DRIVER,
                        json.dumps([run_[-1] for run_ in runs])], capture_output=True)
    results = [json.loads(line) for line in r.stdout.decode(errors="replace").splitlines()]
    expect(r.returncode == 0 and len(results) == len(runs),
           f"full cache disk: every case ran: exit {r.returncode}, {len(results)} of {len(runs)} "
           f"{r.stderr.decode(errors='replace')[-300:]!r}")
    for (name, what, nowhere, good, target, old, folder, inode, _), (code, said, in_tmp, in_backups) in zip(runs, results):
        os.chmod(os.path.dirname(target), 0o755)
        expect(os.stat(target).st_ino == inode, f"{name}, {what}: the same file")
        expect(os.listdir(os.path.dirname(target)) == [os.path.basename(target)],
               f"{name}, {what}: nothing beside the file: {os.listdir(os.path.dirname(target))}")
        expect(in_tmp == [] and in_backups == [], f"{name}, {what}: nothing left: {in_tmp} {in_backups}")
        if not nowhere:
            expect(code == 0, f"{name}, {what}: saved: exit {code} {said[-400:]!r}")
            try:
                expect(good(target), f"{name}, {what}: the new file is whole")
            except Exception as e:  # noqa: BLE001
                expect(False, f"{name}, {what}: the new file is whole ({e})")
        else:
            expect(code != 0, f"{name}, {what}: refused (exit {code})")
            expect(read(target) == read(old), f"{name}, {what}: the file keeps its bytes")
            places = ["beside it: " + os.strerror(errno.EACCES),
                      '"' + os.path.join(folder, "cache", "Dorneval", "backups") + '": ' + os.strerror(errno.ENOSPC),
                      '"' + os.path.join(folder, "tmp") + '/": ' + os.strerror(errno.ENOSPC)]
            expect(all(p in said for p in places), f"{name}, {what}: each place and its cause named: {said[-600:]!r}")

shutil.rmtree(work, ignore_errors=True)
if failures:
    print(len(failures), "failure(s)")
    sys.exit(1)
print("ok")
