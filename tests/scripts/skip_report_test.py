#!/usr/bin/python3
"""scripts/skip-report.py on the JUnit reports of toy ctest runs, made as scripts/test.sh makes
them: entries whose programs skip in GoogleTest's words or print an oracle's "skip:" line. A
skip for a facility this machine lacks passes; one for a facility it has, an unknown one or
none fails. Which facilities the machine has is steered through PATH: a stand-in `unshare`
that fails (or succeeds) before the real one.

    tests/scripts/skip_report_test.py
"""
import os
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
REPORT = os.path.join(SOURCE, "scripts", "skip-report.py")
TEST_SH = os.path.join(SOURCE, "scripts", "test.sh")


def gtest_output(case, reason):
    """What a GoogleTest program prints for a passed and a skipped case."""
    return ("[==========] Running 2 tests from 1 test suite.\n"
            "[ RUN      ] Toy.Runs\n[       OK ] Toy.Runs (0 ms)\n"
            f"[ RUN      ] {case}\n/src/tests/toy/ToyTest.cpp:12: Skipped\n{reason}\n\n"
            f"[  SKIPPED ] {case} (0 ms)\n"
            "[==========] 2 tests from 1 test suite ran. (0 ms total)\n"
            "[  PASSED  ] 1 test.\n[  SKIPPED ] 1 test, listed below:\n"
            f"[  SKIPPED ] {case}\n")


# (what, the entries' outputs, unshare works here, passes, the report holds)
CASES = [
    ("no skip", ["ok\n"], True, True, "skipped: 0 (0 for"),
    ("a skip for a facility the machine lacks", [gtest_output("Toy.Private", "needs userns: no user namespace")],
     False, True, "skipped: 1 (1 for facilities this machine lacks)"),
    ("a skip for a facility the machine has", [gtest_output("Toy.Private", "needs userns: no user namespace")],
     True, False, "this machine has a user namespace"),
    ("a skip that names no facility", [gtest_output("Toy.Order", "a service is registered")], True, False,
     "names no facility"),
    ("a skip of an unknown facility", [gtest_output("Toy.Odd", "needs warp-drive: none here")], False, False,
     "unknown facility warp-drive"),
    ("an oracle's skip line, the facility lacking", ["checked 4\nskip: needs mountns: unshare -Urm refused\nok\n"],
     False, True, "skipped: 1 (1 for"),
    ("an oracle's skip line, the facility there", ["skip: needs mountns: unshare -Urm refused\n"], True, False,
     "this machine has a private tmpfs"),
    ("skips of two entries counted together",
     [gtest_output("Toy.Private", "needs userns: none"), "skip: a share of the cases\n"], False, False,
     "skipped: 2 (1 for"),
]


def toy_run(folder, outputs, unshare_works):
    """ctest over one entry per output with the report options of scripts/test.sh; the report."""
    lines = []
    for i, text in enumerate(outputs):
        data = os.path.join(folder, f"out{i}.txt")
        with open(data, "w", encoding="utf-8") as f:
            f.write(text)
        lines.append(f'add_test(entry{i} /bin/cat "{data}")')
    with open(os.path.join(folder, "CTestTestfile.cmake"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    report = os.path.join(folder, "report.xml")
    subprocess.run(["ctest", "--test-dir", folder, "--output-junit", report, "--test-output-size-passed", "8388608"],
                   check=True, capture_output=True)
    stubs = os.path.join(folder, "bin")
    os.makedirs(stubs)
    with open(os.path.join(stubs, "unshare"), "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\nexit %d\n" % (0 if unshare_works else 1))
    os.chmod(os.path.join(stubs, "unshare"), 0o755)
    return report, dict(os.environ, PATH=stubs + os.pathsep + os.environ["PATH"])


def main():
    failures = 0
    for what, outputs, unshare_works, passes, text in CASES:
        with tempfile.TemporaryDirectory(prefix="pwk-skips-") as folder:
            report, env = toy_run(folder, outputs, unshare_works)
            run = subprocess.run([sys.executable, REPORT, report], capture_output=True, text=True, env=env)
        said = run.stdout + run.stderr
        ok = (run.returncode == 0) == passes and text in said
        print(f"{'ok  ' if ok else 'FAIL'} {what}: exit {run.returncode}")
        if not ok:
            print("     expected " + ("a pass" if passes else "a failure") + f" with {text!r}; report:")
            print("     " + said.strip().replace("\n", "\n     "))
            failures += 1
    # A run with PWK_SHARD in its environment is refused before it sets up or builds anything.
    # (Stand-ins for the build tools end a run that was not refused at once.)
    with tempfile.TemporaryDirectory(prefix="pwk-skips-") as folder:
        for tool in ("cmake", "ctest", "apt-get", "ninja"):
            with open(os.path.join(folder, tool), "w", encoding="utf-8") as f:
                f.write("#!/bin/sh\nexit 97\n")
            os.chmod(os.path.join(folder, tool), 0o755)
        run = subprocess.run(["bash", TEST_SH], capture_output=True, text=True, timeout=120, cwd=folder,
                             env=dict(os.environ, PWK_SHARD="1/4", PATH=folder + os.pathsep + os.environ["PATH"]))
    ok = run.returncode == 2 and "PWK_SHARD=1/4 is set" in run.stderr and "### phase" not in run.stdout
    print(f"{'ok  ' if ok else 'FAIL'} PWK_SHARD in the run's environment is refused: exit {run.returncode}")
    if not ok:
        print("     " + (run.stdout[-500:] + run.stderr[-500:]).strip().replace("\n", "\n     "))
        failures += 1
    total = len(CASES) + 1
    if failures:
        print(f"skip_report_test: {failures} of {total} cases failed")
        return 1
    print(f"skip_report_test: all {total} cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
