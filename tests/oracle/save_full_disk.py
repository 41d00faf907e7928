"""Saves of the tools on a full disk. Each save writes beside its target and replaces it only
when complete: a save that cannot finish leaves the old file byte for byte, leaves nothing
beside it, exits non-zero and names the cause; a save that can finish keeps a symbolic link
a link and a 0600 file 0600 (PIL, exiftool or the file's own tag checks the new file).

A file with two names (a hard link) stays one file under both: a save that finishes gives
both names the new content, one that cannot leaves both with the old bytes. A file the user
may write in a folder they may not write is saved in place (run without root's privileges,
in a user namespace of its own, where this process is root).

Two ways to fill the disk: the file size limit (RLIMIT_FSIZE with SIGXFSZ ignored: every
write past the limit fails with EFBIG), which works on every machine, and a small private
tmpfs filled up first (ENOSPC), in a user and mount namespace of its own (unshare -Urm),
where this machine allows one."""
import errno
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from oracle_common import expect, failures  # noqa: E402
from save_roads import make_cases  # noqa: E402

build = sys.argv[1]
work = tempfile.mkdtemp(prefix="save_full_disk_")
CASES = [c[:6] for c in make_cases(build, work)]


def limited(limit, ignored=True):
    def pre():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN if ignored else signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
    return pre


def read(path):
    with open(path, "rb") as f:
        return f.read()


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def prepare(folder, ext, old):
    """A folder holding real/old.EXT (0600, the old bytes) and a link to it; the link."""
    os.makedirs(os.path.join(fresh(folder), "real"))
    real = os.path.join(folder, "real", "old." + ext)
    shutil.copyfile(old, real)
    os.chmod(real, 0o600)
    link = os.path.join(folder, "link." + ext)
    os.symlink(os.path.join("real", "old." + ext), link)
    return real, link


def prepare_twins(folder, ext, old):
    """A folder holding a.EXT (0600, the old bytes) and b.EXT, a second name of the same file."""
    a, b = os.path.join(fresh(folder), "a." + ext), os.path.join(folder, "b." + ext)
    shutil.copyfile(old, a)
    os.chmod(a, 0o600)
    os.link(a, b)
    return a, b


def unchanged(name, real, what, old, others=()):
    expect(read(real) == read(old), f"{name}, {what}: the old file keeps its bytes")
    left = sorted(os.listdir(os.path.dirname(real)))
    want = sorted([os.path.basename(real), *others])
    expect(left == want, f"{name}, {what}: nothing beside the file, found {left}")


def one_file(name, a, b, what):
    sa, sb = os.stat(a), os.stat(b)
    expect((sa.st_dev, sa.st_ino) == (sb.st_dev, sb.st_ino) and sa.st_nlink == 2,
           f"{name}, {what}: both names stay one file (inodes {sa.st_ino}, {sb.st_ino}, links {sa.st_nlink})")


def whole(name, good, path, what):
    try:
        expect(good(path), f"{name}, {what}: the new file is whole")
    except Exception as e:  # noqa: BLE001
        expect(False, f"{name}, {what}: the new file is whole ({e})")


for name, command, ext, good, names_cause, old in CASES:
    folder = os.path.join(work, name.replace(" ", "_"))
    # A save that can finish replaces the file the link names; link and mode stay.
    real, link = prepare(folder, ext, old)
    r = subprocess.run(command(link), capture_output=True)
    expect(r.returncode == 0, f"{name}: exit {r.returncode} {r.stdout[-300:]!r} {r.stderr[-300:]!r}")
    expect(os.path.islink(link), f"{name}: the link stays a link")
    expect(os.stat(real).st_mode & 0o7777 == 0o600, f"{name}: the file stays 0600")
    whole(name, good, real, "through a link")
    expect(sorted(os.listdir(os.path.dirname(real))) == [os.path.basename(real)], f"{name}: nothing left beside it")

    # Every write past 4096 bytes fails (EFBIG).
    real, link = prepare(folder, ext, old)
    r = subprocess.run(command(link), capture_output=True, preexec_fn=limited(4096))
    said = (r.stdout + r.stderr).decode(errors="replace")
    expect(r.returncode != 0, f"{name}, file size limit: exit {r.returncode}")
    unchanged(name, real, "file size limit", old)
    if names_cause:
        expect(os.strerror(errno.EFBIG) in said, f"{name}, file size limit: the cause is named: {said[-400:]!r}")
    # The same limit with the signal at its default, as a shell's "ulimit -f" leaves it: the
    # tool is not ended half-way (its temporary file left beside the old one) but says why.
    real, link = prepare(folder, ext, old)
    r = subprocess.run(command(link), capture_output=True, preexec_fn=limited(4096, ignored=False))
    said = (r.stdout + r.stderr).decode(errors="replace")
    expect(r.returncode > 0, f"{name}, file size limit, signal at its default: exit {r.returncode}")
    unchanged(name, real, "file size limit, signal at its default", old)
    if names_cause:
        expect(os.strerror(errno.EFBIG) in said,
               f"{name}, file size limit, signal at its default: the cause is named: {said[-400:]!r}")

    # A file with two names: a save through one gives both the new content, and they stay
    # one file with its mode.
    a, b = prepare_twins(folder, ext, old)
    r = subprocess.run(command(a), capture_output=True)
    expect(r.returncode == 0, f"{name}, two names: exit {r.returncode} {r.stdout[-300:]!r} {r.stderr[-300:]!r}")
    one_file(name, a, b, "two names")
    expect(os.stat(a).st_mode & 0o7777 == 0o600, f"{name}, two names: the file stays 0600")
    whole(name, good, a, "two names")
    expect(sorted(os.listdir(folder)) == sorted([os.path.basename(a), os.path.basename(b)]),
           f"{name}, two names: nothing left beside it: {sorted(os.listdir(folder))}")

    # ... and when the file size limit stops the save, both keep the old bytes.
    a, b = prepare_twins(folder, ext, old)
    r = subprocess.run(command(a), capture_output=True, preexec_fn=limited(4096))
    said = (r.stdout + r.stderr).decode(errors="replace")
    expect(r.returncode != 0, f"{name}, two names, file size limit: exit {r.returncode}")
    one_file(name, a, b, "two names, file size limit")
    unchanged(name, a, "two names, file size limit", old, [os.path.basename(b)])
    expect(read(b) == read(old), f"{name}, two names, file size limit: the second name keeps the old bytes")
    if names_cause:
        expect(os.strerror(errno.EFBIG) in said,
               f"{name}, two names, file size limit: the cause is named: {said[-400:]!r}")


# A file the user may write, in a folder they may not: saved in place, its temporary file in
# the temporary folder, which it leaves empty. Root bypasses permissions: it runs the tools
# in a user namespace of its own with no id mapped, where its capabilities reach no file.
if os.geteuid() == 0 and subprocess.run(["unshare", "-U", "true"], capture_output=True).returncode != 0:
    print("skip: needs userns: a writable file in a read-only folder: root cannot give up its privileges here (unshare -U)")
else:
    wrap = ["unshare", "-U"] if os.geteuid() == 0 else []
    for name, command, ext, good, names_cause, old in CASES:
        folder = fresh(os.path.join(work, "locked_" + name.replace(" ", "_")))
        locked, temp = os.path.join(folder, "locked"), os.path.join(folder, "temp")
        os.makedirs(locked)
        os.makedirs(temp)
        target = os.path.join(locked, "p." + ext)
        shutil.copyfile(old, target)
        os.chmod(target, 0o644)
        inode = os.stat(target).st_ino
        os.chmod(locked, 0o555)
        r = subprocess.run(wrap + command(target), capture_output=True, env=dict(os.environ, TMPDIR=temp))
        os.chmod(locked, 0o755)
        expect(r.returncode == 0,
               f"{name}, read-only folder: exit {r.returncode} {r.stdout[-300:]!r} {r.stderr[-300:]!r}")
        whole(name, good, target, "read-only folder")
        expect(os.stat(target).st_ino == inode and os.stat(target).st_mode & 0o7777 == 0o644,
               f"{name}, read-only folder: the same file, still 0644")
        expect(os.listdir(locked) == ["p." + ext] and os.listdir(temp) == [],
               f"{name}, read-only folder: nothing left behind: {os.listdir(locked)} {os.listdir(temp)}")


# A small private tmpfs, filled before the save (ENOSPC). Every case runs in one user and
# mount namespace, each on a tmpfs of its own; in the CI build under a tool-server wrapper of
# the namespace's own, since the test's servers cannot serve a run in other namespaces.
probe = subprocess.run(["unshare", "-Urm", "true"], capture_output=True)
if probe.returncode != 0:
    print("skip: needs mountns: the full tmpfs: unshare -Urm is not allowed here "
          f"({probe.stderr.decode(errors='replace').strip()}); the file size limit above stood in for it")
else:
    INNER = r'''
d="$1"; old="$2"; target="$3"; twin="$4"; shift 4
mount -t tmpfs -o size=256k none "$d" || exit 90
cp "$old" "$d/$target"
[ -n "$twin" ] && ln "$d/$target" "$d/$twin"
dd if=/dev/zero of="$d/fill" bs=4096 2>/dev/null
out="$("$@" 2>&1)"; rc=$?
echo "RC $rc"
cmp -s "$old" "$d/$target" && echo SAME
[ -n "$twin" ] && cmp -s "$old" "$d/$twin" && [ "$d/$target" -ef "$d/$twin" ] && echo TWIN
echo "ENTRIES $(ls -A "$d" | tr '\n' ' ')"
echo "$out"
'''
    # In the namespace: each case's INNER run, its exit status and output, as JSON lines.
    DRIVER = r'''
import json, subprocess, sys
for case in json.loads(sys.argv[2]):
    r = subprocess.run(["sh", "-c", sys.argv[1], "sh", *case], capture_output=True)
    print(json.dumps([r.returncode, r.stdout.decode(errors="replace")]), flush=True)
'''
    runs = []
    for name, command, ext, good, names_cause, old in CASES:
        for twin in ("", "twin." + ext):
            d = os.path.join(work, "tmpfs_" + name.replace(" ", "_") + ("_twin" if twin else ""))
            os.makedirs(d)
            target = "t." + ext
            runs.append((name, names_cause, twin, target, [d, old, target, twin, *command(os.path.join(d, target))]))
    wrapper = os.path.join(build, "tests", "pwk-tool-client")
    served = [wrapper] if os.environ.get("PWK_TOOL_SERVERS") and os.access(wrapper, os.X_OK) else []
    r = subprocess.run(["unshare", "-Urm", *served, "/usr/bin/python3", "-c", DRIVER, INNER,
                        json.dumps([run[4] for run in runs])], capture_output=True)
    results = [json.loads(line) for line in r.stdout.decode(errors="replace").splitlines()]
    expect(r.returncode == 0 and len(results) == len(runs),
           f"full tmpfs: every case ran in the namespace: exit {r.returncode}, {len(results)} of {len(runs)} "
           f"{r.stderr.decode(errors='replace')[-300:]!r}")
    for (name, names_cause, twin, target, _), (code, out) in zip(runs, results):
        what = "full tmpfs" + (", two names" if twin else "")
        lines = out.splitlines()
        expect(code == 0 and lines and lines[0].startswith("RC "), f"{name}, {what}: ran: {out[-300:]!r}")
        if not lines or not lines[0].startswith("RC "):
            continue
        expect(lines[0] != "RC 0", f"{name}, {what}: exit non-zero")
        expect("SAME" in lines, f"{name}, {what}: the old file keeps its bytes")
        if twin:
            expect("TWIN" in lines, f"{name}, {what}: the second name is the same file with the old bytes")
        entries = next((l for l in lines if l.startswith("ENTRIES ")), "").split()[1:]
        want = sorted(["fill", target] + ([twin] if twin else []))
        expect(sorted(entries) == want, f"{name}, {what}: nothing beside the file: {entries}")
        if names_cause:
            expect(os.strerror(errno.ENOSPC) in out, f"{name}, {what}: the cause is named: {out[-400:]!r}")

shutil.rmtree(work, ignore_errors=True)
if failures:
    print(len(failures), "failure(s)")
    sys.exit(1)
print("ok")
