#!/usr/bin/python3
"""scripts/tools-build.sh, the background tools build of scripts/run.sh: a later start stops
the build of an earlier one that still runs, and never a program that a stale pid file
happens to name.

    tests/scripts/tools_build_test.py
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(SOURCE, "scripts", "tools-build.sh")


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie of ours is gone as far as the test is concerned, and so is one reaped while
    # its entry is read.
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


def wait_for(predicate, seconds=30):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def tool(*args):
    return subprocess.run(["bash", SCRIPT, *args], capture_output=True, text=True, timeout=120)



def stale_pid_file_of_another_program(build):
    other = subprocess.Popen(["sleep", "300"], start_new_session=True)
    try:
        with open(os.path.join(build, ".pwk-tools-build.pid"), "w", encoding="utf-8") as f:
            f.write(f"{other.pid}\n")
        run = tool("stop", build)
        faults = []
        if not alive(other.pid):
            faults.append("the program the stale pid file named was stopped")
        if os.path.exists(os.path.join(build, ".pwk-tools-build.pid")):
            faults.append("the stale pid file was left behind")
        if run.returncode != 0:
            faults.append(f"stop exited {run.returncode}: {run.stderr.strip()}")
        return faults
    finally:
        other.kill()
        other.wait()


def stale_pid_file_while_another_holds_the_lock(build):
    """The lock is held, but not by the group the pid file names (a build that has just
    begun and not yet written its id, say): nothing is signalled."""
    other = subprocess.Popen(["sleep", "300"], start_new_session=True)
    holder = subprocess.Popen(["flock", os.path.join(build, ".pwk-tools-build.lock"), "sleep", "300"],
                              start_new_session=True)
    try:
        with open(os.path.join(build, ".pwk-tools-build.pid"), "w", encoding="utf-8") as f:
            f.write(f"{other.pid}\n")
        time.sleep(0.3)
        tool("stop", build)
        return [] if alive(other.pid) else ["a program that is not the tools build was stopped"]
    finally:
        for p in (other, holder):
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()


def running_build_is_stopped(build):
    marker = os.path.join(build, "child.pid")
    run = tool("start", build, os.path.join(build, "log"), "bash", "-c", f"echo $$ >'{marker}'; exec sleep 300")
    faults = [] if run.returncode == 0 else [f"start exited {run.returncode}"]
    pidfile = os.path.join(build, ".pwk-tools-build.pid")
    if not wait_for(lambda: os.path.exists(pidfile) and os.path.exists(marker) and os.path.getsize(marker)):
        return faults + ["the build wrote no pid file"]
    with open(pidfile, encoding="utf-8") as f:
        leader = int(f.read())
    with open(marker, encoding="utf-8") as f:
        child = int(f.read())
    stop = tool("stop", build)
    if alive(child) or alive(leader):
        faults.append("the running tools build was not stopped")
        os.killpg(leader, signal.SIGKILL)
    if os.path.exists(pidfile):
        faults.append("the stopped build left its pid file")
    if "stopping the tools build" not in stop.stderr:
        faults.append(f"stop did not say what it stopped: {stop.stderr.strip()!r}")
    return faults


def finished_build_removes_its_pid_file(build):
    tool("start", build, os.path.join(build, "log"), "true")
    pidfile = os.path.join(build, ".pwk-tools-build.pid")
    lock = os.path.join(build, ".pwk-tools-build.lock")
    # Ended: the lock can be taken and the pid file is gone.
    ended = wait_for(lambda: os.path.exists(lock) and subprocess.run(["flock", "-n", lock, "true"]).returncode == 0
                     and not os.path.exists(pidfile))
    return [] if ended else ["a build that ended left its pid file"]


def killed_build_leaves_nothing_to_signal(build):
    """A build killed outright cannot remove its pid file; the next stop removes it and
    signals nobody, even when the id has come to lead another group."""
    pidfile = os.path.join(build, ".pwk-tools-build.pid")
    tool("start", build, os.path.join(build, "log"), "sleep", "300")
    if not wait_for(lambda: os.path.exists(pidfile) and os.path.getsize(pidfile)):
        return ["the build wrote no pid file"]
    with open(pidfile, encoding="utf-8") as f:
        leader = int(f.read())
    os.killpg(leader, signal.SIGKILL)
    wait_for(lambda: not alive(leader))
    if not os.path.exists(pidfile):
        return ["the killed build's pid file is gone: the case tests nothing"]
    other = subprocess.Popen(["sleep", "300"], start_new_session=True)
    try:
        with open(pidfile, "w", encoding="utf-8") as f:
            f.write(f"{other.pid}\n")  # as if the id had come round to it
        tool("stop", build)
        faults = [] if alive(other.pid) else ["the group now holding the id was stopped"]
        if os.path.exists(pidfile):
            faults.append("the leftover pid file was kept")
        return faults
    finally:
        other.kill()
        other.wait()


def killed_leader_orphans_are_stopped(build):
    """The leader alone killed outright (kill -9): its children, still in its group and
    holding the lock, are stopped by the next stop, which then finds the lock free."""
    marker = os.path.join(build, "child.pid")
    pidfile = os.path.join(build, ".pwk-tools-build.pid")
    lock = os.path.join(build, ".pwk-tools-build.lock")
    tool("start", build, os.path.join(build, "log"), "bash", "-c", f"sleep 300 & echo $! >'{marker}'; wait")
    if not wait_for(lambda: os.path.exists(pidfile) and os.path.getsize(pidfile)
                    and os.path.exists(marker) and os.path.getsize(marker)):
        return ["the build wrote no pid file"]
    with open(pidfile, encoding="utf-8") as f:
        leader = int(f.read())
    with open(marker, encoding="utf-8") as f:
        child = int(f.read())
    try:
        os.kill(leader, signal.SIGKILL)
        if not wait_for(lambda: not alive(leader)) or not alive(child):
            return ["the leader did not die alone: the case tests nothing"]
        started = time.monotonic()
        stop = tool("stop", build)
        faults = []
        if alive(child):
            faults.append("the killed leader's orphan still runs")
        if time.monotonic() - started > 50:
            faults.append("stop waited for the orphans instead of stopping them")
        if subprocess.run(["flock", "-n", lock, "true"]).returncode != 0:
            faults.append("the lock is still held after stop")
        if os.path.exists(pidfile):
            faults.append("the killed leader's pid file was kept")
        if "stopping the tools build" not in stop.stderr:
            faults.append(f"stop did not say what it stopped: {stop.stderr.strip()!r}")
        return faults
    finally:
        try:
            os.killpg(leader, signal.SIGKILL)
        except ProcessLookupError:
            pass


def second_start_keeps_the_log(build):
    """A start while a build runs refuses, and leaves that build's log as it was."""
    log = os.path.join(build, "log")
    pidfile = os.path.join(build, ".pwk-tools-build.pid")
    tool("start", build, log, "bash", "-c", "echo first build says this; exec sleep 300")
    if not wait_for(lambda: os.path.exists(pidfile) and os.path.getsize(pidfile)
                    and os.path.exists(log) and os.path.getsize(log)):
        return ["the first build wrote no pid file or log"]
    with open(pidfile, encoding="utf-8") as f:
        leader = int(f.read())
    try:
        second = tool("start", build, log, "bash", "-c", "echo second build; exec sleep 300")
        time.sleep(1)
        with open(log, encoding="utf-8") as f:
            text = f.read()
        faults = []
        if text != "first build says this\n":
            faults.append(f"the running build's log became {text!r}")
        with open(pidfile, encoding="utf-8") as f:
            if int(f.read()) != leader:
                faults.append("the second start replaced the running build")
        if second.returncode != 0:
            faults.append(f"the second start exited {second.returncode}")
        return faults
    finally:
        os.killpg(leader, signal.SIGKILL)


def usage_errors(build):
    faults = []
    for args in ([], ["stop"], ["start", build], ["start", build, "log"], ["restart", build]):
        run = tool(*args)
        if run.returncode != 2 or "usage:" not in run.stderr:
            faults.append(f"tools-build.sh {' '.join(args)}: exit {run.returncode}, {run.stderr.strip()!r}")
    return faults


CASES = [
    ("a stale pid file of another program survives", stale_pid_file_of_another_program),
    ("a held lock with a pid file of another group", stale_pid_file_while_another_holds_the_lock),
    ("a running tools build is stopped, group and all", running_build_is_stopped),
    ("a build that ends removes its pid file", finished_build_removes_its_pid_file),
    ("a killed build's pid file signals nobody", killed_build_leaves_nothing_to_signal),
    ("the leader killed outright: its orphans are stopped", killed_leader_orphans_are_stopped),
    ("a second start leaves the running build's log alone", second_start_keeps_the_log),
    ("wrong usage", usage_errors),
]


def main():
    failures = 0
    for what, case in CASES:
        with tempfile.TemporaryDirectory(prefix="pwk-tools-build-") as build:
            faults = case(build)
        print(f"{'ok  ' if not faults else 'FAIL'} {what}")
        for fault in faults:
            print(f"     {fault}")
        failures += bool(faults)
    if failures:
        print(f"tools_build_test: {failures} of {len(CASES)} cases failed")
        return 1
    print(f"tools_build_test: all {len(CASES)} cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
