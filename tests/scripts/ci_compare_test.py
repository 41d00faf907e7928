#!/usr/bin/python3
"""scripts/ci-compare.sh with a toy runner in place of scripts/ci-time.sh: the ratio of the
two commits' figures, a set whose run ended refilled until the slower runs end (and the
fillers stopped, not counted), a failed run reported, and wrong usage.

    tests/scripts/ci_compare_test.py
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
COMPARE = os.path.join(SOURCE, "scripts", "ci-compare.sh")

# The toy runner: a run on a set named in SLOW takes 3 s, any other 0.5 s; each prints the
# figure FIGURE_<set> the way ci-time.sh does and notes its start, end or stop in the journal.
RUNNER = r"""#!/usr/bin/env bash
set -u
set_name="${PWK_CI_CPUS//,/_}"
trap 'echo "stopped $set_name $$" >> "$JOURNAL"; exit 143' TERM
echo "start $set_name $$ ${PWK_CMP_OUT:+sees-PWK_CMP_OUT}" >> "$JOURNAL"
case " $SLOW " in *" $PWK_CI_CPUS "*) t=3 ;; *) t=0.5 ;; esac
sleep "$t" & wait $!
figure_var="FIGURE_$set_name"
figure="${!figure_var}"
if [ "$figure" = fail ]; then
  echo "ci-time: .ci/run FAILED (status 1)"
  exit 1
fi
echo "  total      600s   10.0 min wall of .ci/run (goal 25 min idle, 60 min busy)"
echo "  run      ${figure}s   50.0 min processor of the whole .ci/run (user 1 + system 1)"
echo "end $set_name $$" >> "$JOURNAL"
"""

failures = []


def expect(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


def compare(tmp, figures, slow, args=("HEAD",), out=None):
    runner = os.path.join(tmp, "runner.sh")
    with open(runner, "w") as f:
        f.write(RUNNER)
    journal = os.path.join(tmp, "journal")
    open(journal, "w").close()
    # Nothing of a comparison this test runs under (its folder above all) reaches the script.
    env = {k: v for k, v in os.environ.items() if not k.startswith("PWK_CMP_")}
    env.update(PWK_CMP_RUNNER=runner, JOURNAL=journal, SLOW=slow, PWK_CMP_POLL="0.2",
               PWK_CMP_OLD_CPUS="0,1 2,3", PWK_CMP_NEW_CPUS="4,5")
    if out:
        env["PWK_CMP_OUT"] = out
    env.update({"FIGURE_" + k.replace(",", "_"): v for k, v in figures.items()})
    r = subprocess.run(["bash", COMPARE, *args], capture_output=True, text=True, env=env, timeout=120)
    time.sleep(0.3)  # a stopped filler's last journal line
    with open(journal) as f:
        return r, [line.split() for line in f]


with tempfile.TemporaryDirectory() as tmp:
    # The old commit's runs are slow; the new one's set is refilled meanwhile.
    r, journal = compare(tmp, {"0,1": "300", "2,3": "330", "4,5": "210"}, "0,1 2,3")
    out = r.stdout + r.stderr
    expect(r.returncode == 0, f"a comparison exits 0 ({r.returncode}): {out!r}")
    expect("new/old 0.667 (210 against 315" in out, f"the ratio of the means: {out!r}")
    starts = [j for j in journal if j[0] == "start" and j[1] == "4_5"]
    expect(len(starts) >= 2, f"the new commit's set runs again while the old runs go on ({len(starts)} starts)")
    ended = {j[2] for j in journal if j[0] in ("end", "stopped")}
    expect({j[2] for j in journal if j[0] == "start"} <= ended, f"every filler is stopped or ended: {journal}")
    measured = {}
    for j in journal:
        if j[0] == "start":
            measured.setdefault(j[1], j[2])
    stopped = {j[2] for j in journal if j[0] == "stopped"}
    expect(not stopped & set(measured.values()), f"a measured run is never stopped: {journal}")
    expect(out.count("processor-seconds") == 3, f"one figure per measured run, none of a filler: {out!r}")

    # A folder of the caller's keeps the logs; the runs do not see the comparison's settings.
    kept = os.path.join(tmp, "kept")
    r, journal = compare(tmp, {"0,1": "300", "2,3": "300", "4,5": "200"}, "", out=kept)
    expect(r.returncode == 0 and {"new-4_5.log", "old-0_1.log", "old-2_3.log"} <= set(os.listdir(kept)),
           f"the logs stay in PWK_CMP_OUT: {r.returncode} {sorted(os.listdir(kept)) if os.path.isdir(kept) else None}")
    expect(not any("sees-PWK_CMP_OUT" in j for j in journal), f"a run's environment is a plain CI run's: {journal}")

    # A failed run gives no figure and a non-zero exit.
    r, _ = compare(tmp, {"0,1": "300", "2,3": "fail", "4,5": "200"}, "")
    out = r.stdout + r.stderr
    expect(r.returncode == 1 and "no figure (the run failed" in out, f"a failed run is reported: {r.returncode} {out!r}")
    log = out.split("log ")[-1].split(")")[0]
    expect(os.path.isfile(log) and "FAILED" in open(log).read(), f"the failed run's log is kept: {log}")
    shutil.rmtree(os.path.dirname(log), ignore_errors=True)
    expect("new/old 0.667" in out, f"the other runs still give their ratio: {out!r}")

    for args, code in ((["--help"], 0), ([], 2), (["no-such-commit"], 2), (["HEAD", "HEAD", "HEAD"], 2)):
        r, _ = compare(tmp, {}, "", args)
        expect(r.returncode == code and (code == 0) == bool(r.stdout) and r.stdout + r.stderr,
               f"ci-compare {' '.join(args)}: exit {r.returncode} (want {code}), {r.stdout!r} {r.stderr!r}")

if failures:
    print(f"{len(failures)} failed")
    sys.exit(1)
print("all passed")
