#!/usr/bin/python3
"""Counts the cases a test run skipped, and fails on each that this machine could have run.

A skipped case passes in ctest's eyes: a GoogleTest case that calls GTEST_SKIP, an oracle
script that prints a "skip:" line for a share of its checks. A skip is sound only where the
machine lacks what the case needs, so a skip says what that is: its reason starts with
"needs FACILITY:" (GTEST_SKIP() << "needs userns: ..."; an oracle prints "skip: needs userns:
..."). This script asks the machine about each facility of the table below; a skip whose
facility is there, names an unknown facility or none at all, is a failure: the machine could
run the case, and it did not run.

    scripts/skip-report.py JUNIT.xml     (ctest --output-junit, with the output of passed
                                          tests kept: --test-output-size-passed)
Prints one line per skip and a closing line "skipped: N (M for facilities this machine
lacks)"; exit 1 when any skip could have run, 2 on a missing or unreadable report.
"""
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree


def _runs(command):
    try:
        return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=60).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False


def _user_namespace():
    return _runs(["unshare", "-U", "true"])


def _private_tmpfs():
    with tempfile.TemporaryDirectory(prefix="pwk-probe-") as folder:
        return _runs(["unshare", "-Urm", "mount", "-t", "tmpfs", "-o", "size=64k", "none", folder])


def _shm_tmpfs():
    try:
        with open("/proc/mounts", encoding="utf-8") as f:
            mounted = any(line.split()[1:3] == ["/dev/shm", "tmpfs"] for line in f)
    except OSError:
        return False
    return mounted and os.access("/dev/shm", os.W_OK)


def _german_locale():
    try:
        names = subprocess.run(["locale", "-a"], capture_output=True, text=True, timeout=60).stdout
    except (OSError, subprocess.SubprocessError):
        return False
    return any(n.lower().startswith("de_de") for n in names.split())


def _other_owner():
    return os.geteuid() == 0 or bool(set(os.getgroups()) - {os.getegid()})


# FACILITY -> (what it is, the probe that says whether this machine has it).
FACILITIES = {
    "userns": ("a user namespace of one's own (unshare -U)", _user_namespace),
    "mountns": ("a private tmpfs in a user and mount namespace (unshare -Urm, mount -t tmpfs)", _private_tmpfs),
    "shm-tmpfs": ("a writable tmpfs at /dev/shm", _shm_tmpfs),
    "locale-de": ("a German locale (locale -a)", _german_locale),
    "root": ("root's privileges", lambda: os.geteuid() == 0),
    "other-owner": ("another owner or group to give a file (root, or a second group)", _other_owner),
    "lower-priority": ("lowering a thread's priority (nice)", lambda: _runs(["nice", "-n", "15", "true"])),
}

NEEDS = re.compile(r"^\s*needs ([a-z0-9-]+):")


def gtest_skips(output):
    """(case, reason) of every GoogleTest case the output shows skipped."""
    skips, running, lines = [], None, []
    for row in output.splitlines():
        m = re.match(r"^\[ RUN      \] (\S+)", row)
        if m:
            running, lines = m.group(1), []
            continue
        m = re.match(r"^\[  SKIPPED \] (\S+) \(", row)
        if m:
            # The reason follows the "FILE:LINE: Skipped" row.
            reason = ""
            for i, line in enumerate(lines):
                if re.search(r":\d+: Skipped$", line) or line == "Skipped":
                    reason = " ".join(x.strip() for x in lines[i + 1:] if x.strip())
                    break
            skips.append((m.group(1), reason))
            running, lines = None, []
            continue
        if running is not None:
            lines.append(row)
    return skips


def script_skips(output):
    """The reasons of the "skip:" lines of a script's output."""
    return [row.split(":", 1)[1].strip() for row in output.splitlines() if re.match(r"^skip:", row)]


def skips_of(report):
    """(entry, case, reason) of every skip in a ctest JUnit report."""
    tree = ElementTree.parse(report)
    found = []
    for case in tree.iter("testcase"):
        entry = case.get("name", "?")
        output = "\n".join(e.text or "" for e in case.iter("system-out"))
        found += [(entry, name, reason) for name, reason in gtest_skips(output)]
        found += [(entry, entry, reason) for reason in script_skips(output)]
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        skips = skips_of(sys.argv[1])
    except (OSError, ElementTree.ParseError) as e:
        print(f"skip-report: cannot read {sys.argv[1]}: {e}", file=sys.stderr)
        return 2
    present = {}
    could_run = 0
    for entry, case, reason in skips:
        m = NEEDS.match(reason)
        if not m:
            verdict = "FAIL: the skip names no facility this machine lacks (\"needs FACILITY: ...\")"
        elif m.group(1) not in FACILITIES:
            verdict = f"FAIL: unknown facility {m.group(1)} (known: {', '.join(sorted(FACILITIES))})"
        else:
            facility = m.group(1)
            if facility not in present:
                present[facility] = FACILITIES[facility][1]()
            verdict = (f"FAIL: this machine has {FACILITIES[facility][0]}" if present[facility]
                       else "ok: this machine lacks it")
        could_run += verdict.startswith("FAIL")
        where = case if case == entry else f"{case} ({entry})"
        print(f"skip-report: {where}: {reason or '(no reason given)'} -- {verdict}")
    print(f"skipped: {len(skips)} ({len(skips) - could_run} for facilities this machine lacks)")
    if could_run:
        print(f"skip-report: {could_run} skipped cases could have run on this machine")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
