#!/usr/bin/python3
"""scripts/fuzz.sh and the replay of pwk_fuzz on toy targets and corpora.

1. fuzz.sh BUILD NAME with toy targets (shell scripts standing in for libFuzzer binaries): one
   that runs and prints libFuzzer's statistics passes; one whose set-up ends the process with
   status 0 before any run fails. Without names, the share of targets fuzzed follows the
   budget, or PWK_FUZZ_ROTATION.
2. The replay (PWK_FUZZ_REPLAY) reads a corpus folder as libFuzzer reads it: dot-files and
   the files of sub-folders, at any depth, but not those of a sub-folder whose name starts
   with a dot. The inputs it replays are compared with a list made here and with the count
   that libFuzzer itself reports for the same folder.

    tests/scripts/fuzz_script_test.py BUILD      (BUILD: a build folder with fuzz/pwk_fuzz)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# A toy target that behaves like libFuzzer at the end of a bounded run.
RUNS = """#!/bin/sh
echo "INFO: Seed: 1"
echo "#2	INITED cov: 1 ft: 1 corp: 1/1b exec/s: 0 rss: 30Mb"
echo "Done 5 runs in 1 second(s)"
echo "stat::number_of_executed_units: 5"
"""
# A toy target whose set-up ends the process, successfully, before libFuzzer runs anything.
EXITS = "#!/bin/sh\necho 'set-up: nothing to do'\nexit 0\n"

failures = []


def expect(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        failures.append(what)


def toy_tree(tmp, stem, targets):
    """A toy source tree with fuzz.sh and a toy build folder beside it: each of targets
    (NAME, SCRIPT) an executable build/fuzz/NAME with a seed in its corpus. (repo, build)"""
    repo = os.path.join(tmp, f"{stem}repo")
    os.makedirs(os.path.join(repo, "scripts"))
    for name in ("fuzz.sh", "env.sh"):
        shutil.copy(os.path.join(SOURCE, "scripts", name), os.path.join(repo, "scripts", name))
    build = os.path.join(tmp, f"{stem}build")
    os.makedirs(os.path.join(build, "fuzz"))
    for name, text in targets:
        path = os.path.join(build, "fuzz", name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(path, 0o755)
        seeds = os.path.join(repo, "fuzz", "corpus", name[len("fuzz_"):])
        os.makedirs(seeds, exist_ok=True)
        with open(os.path.join(seeds, "seed"), "w", encoding="utf-8") as f:
            f.write("seed")
    return repo, build


def toy_fuzz_script(tmp):
    repo, build = toy_tree(tmp, "", (("pwk_fuzz", EXITS), ("fuzz_runs", RUNS), ("fuzz_exits", EXITS)))
    env = dict(os.environ, PWK_FUZZ_SECONDS="1", PWK_JOBS="1")
    for target, passes in (("runs", True), ("exits", False)):
        run = subprocess.run(["bash", os.path.join(repo, "scripts", "fuzz.sh"), build, target], env=env,
                             capture_output=True, text=True, timeout=120)
        out = run.stdout + run.stderr
        if passes:
            expect(run.returncode == 0 and "fuzz_runs ok" in out, f"fuzz.sh passes a target that ran:\n{out}")
        else:
            expect(run.returncode != 0 and "fuzz_exits FAILED" in out,
                   f"fuzz.sh fails a target whose set-up exits (status {run.returncode}):\n{out}")


def budget_share(tmp):
    """Without names, fuzz.sh fuzzes as many targets as its budget holds at 5 s of fuzzing
    and 5 of start-up each: 60 s on two processes holds 12, so 30 targets turn in 3 shares
    (10 fuzzed here); PWK_FUZZ_ROTATION still sets the share itself."""
    repo, build = toy_tree(tmp, "share-", [("pwk_fuzz", RUNS)] + [(f"fuzz_t{i:02d}", RUNS) for i in range(30)])
    for extra, want in (({}, "fuzz: 10 of 30 targets"), ({"PWK_FUZZ_ROTATION": "5"}, "fuzz: 6 of 30 targets")):
        env = {k: v for k, v in os.environ.items() if k != "PWK_FUZZ_ROTATION"}
        env.update(PWK_FUZZ_SECONDS="1", PWK_JOBS="2", PWK_FUZZ_BUDGET="60", **extra)
        run = subprocess.run(["bash", os.path.join(repo, "scripts", "fuzz.sh"), build], env=env,
                             capture_output=True, text=True, timeout=300)
        out = run.stdout + run.stderr
        expect(run.returncode == 0 and want in out, f"fuzz.sh's share {extra or 'by the budget'}: {want}:\n{out[-600:]}")


def replay_layout(tmp, build):
    pwk_fuzz = os.path.join(build, "fuzz", "pwk_fuzz")
    corpus = os.path.join(tmp, "corpus")
    inputs = {"top.json": "[1]", ".dot.json": "{}", "sub/one.json": "[true]", "sub/deeper/two.json": "\"x\"",
              ".hidden/skipped.json": "[2]", "sub/.hidden/skipped.json": "[3]"}
    for rel, text in inputs.items():
        path = os.path.join(corpus, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    expected = sorted(os.path.join(corpus, rel) for rel in inputs if "skipped" not in rel)
    logs = os.path.join(tmp, "logs")
    os.makedirs(logs)
    listing = os.path.join(tmp, "replay.list")
    with open(listing, "w", encoding="utf-8") as f:
        f.write(f"fuzz_json 10 {corpus}\n")
    env = dict(os.environ, PWK_FUZZ_REPLAY=listing, PWK_FUZZ_REPLAY_LOGS=logs)
    run = subprocess.run([pwk_fuzz], env=env, capture_output=True, text=True, timeout=300)
    with open(os.path.join(logs, "fuzz_json.replay.log"), encoding="utf-8", errors="replace") as f:
        log = f.read()
    replayed = sorted(re.findall(r"^replay: (.*) \(\d+ bytes\)$", log, re.M))
    expect(run.returncode == 0 and f"fuzz_json ok: {len(expected)} seeds replayed" in run.stdout,
           f"the replay passes with {len(expected)} inputs: {run.stdout.strip()}")
    expect(replayed == expected, f"the replay reads dot-files and sub-folders: {replayed}")
    # libFuzzer's own reading of the same folder, as a yardstick.
    fuzz_json = os.path.join(build, "fuzz", "fuzz_json")
    run = subprocess.run([fuzz_json, "-runs=0", corpus], capture_output=True, text=True, timeout=300,
                         env={k: v for k, v in os.environ.items() if not k.startswith("PWK_FUZZ_REPLAY")})
    found = re.search(r"INFO:\s+(\d+) files found in", run.stdout + run.stderr)
    expect(found is not None and int(found.group(1)) == len(expected),
           f"libFuzzer finds as many inputs in the folder: {found.group(0) if found else run.stderr[-400:]}")


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="pwk-fuzz-script-") as tmp:
        toy_fuzz_script(tmp)
        budget_share(tmp)
        replay_layout(tmp, build)
    if failures:
        print(f"fuzz_script_test: {len(failures)} checks failed")
        return 1
    print("fuzz_script_test: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
