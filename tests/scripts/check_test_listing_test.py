#!/usr/bin/python3
"""scripts/check-test-listing.py on toy build folders: a program whose listing is fixed and
ctest entries that run its cases, or seem to. Each row: the entries, whether the check must
pass, and a text its report must hold.

    tests/scripts/check_test_listing_test.py
"""
import os
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(SOURCE, "scripts", "check-test-listing.py")

# The toy program's listing: two suites, a disabled case, and a parameterised suite's comment.
LISTING = """Running main() from gmock_main.cc
Alpha.
  One
  Two
  DISABLED_Later
Beta/Sizes.  # TypeParam = std::pair<int, char[3]>
  Three/0  # GetParam() = 4
"""

ALL = "--gtest_filter=Alpha.*:Beta/Sizes.*"

CASES = [
    # (what, add_test arguments after the program and properties per entry, passes, report holds)
    ("one entry runs every case", [([ALL], "")], True, "all 3 cases"),
    ("two entries share the cases", [(["--gtest_filter=Alpha.*"], ""), (["--gtest_filter=Beta/*"], "")],
     True, "all 3 cases"),
    ("a case no entry runs", [(["--gtest_filter=Alpha.*"], "")], False, "Beta/Sizes.Three/0 is run by no ctest entry"),
    ("a negative pattern leaves a case out", [(["--gtest_filter=*-Alpha.Two"], "")], False,
     "Alpha.Two is run by no ctest entry"),
    ("the only entry is DISABLED", [([ALL], "DISABLED TRUE")], False, "is DISABLED"),
    ("a DISABLED entry beside one that runs all", [([ALL], ""), ([ALL], "DISABLED ON")], False, "is DISABLED"),
    ("a second --gtest_filter narrows the first", [([ALL, "--gtest_filter=Alpha.One"], "")], False,
     "gives --gtest_filter 2 times"),
    ("WILL_FAIL passes when the cases fail", [([ALL], "WILL_FAIL TRUE")], False, "has WILL_FAIL"),
    ("a pass pattern hides the exit status", [([ALL], 'PASS_REGULAR_EXPRESSION "PASSED"')], False,
     "has PASS_REGULAR_EXPRESSION"),
    ("WILL_FAIL FALSE is an ordinary entry", [([ALL], "WILL_FAIL FALSE")], True, "all 3 cases"),
    ("an entry that lists instead of running", [(["--gtest_list_tests"], "")], False,
     "lists its cases instead of running them"),
    ("a listing entry beside one that runs all", [([ALL], ""), (["--gtest_list_tests"], "")], False,
     "lists its cases instead of running them"),
    ("--gtest_repeat=0 runs nothing", [([ALL, "--gtest_repeat=0"], "")], False, "runs no case"),
    ("--gtest_repeat=2 runs every case twice", [([ALL, "--gtest_repeat=2"], "")], True, "all 3 cases"),
    ("--gtest_repeat=00 runs nothing", [([ALL, "--gtest_repeat=00"], "")], False, "runs no case"),
    ("--gtest_repeat=+0 runs nothing", [([ALL, "--gtest_repeat=+0"], "")], False, "runs no case"),
    ("an unreadable repeat count", [([ALL, "--gtest_repeat=two"], "")], False, "runs no case"),
    ("a later repeat count of 0 wins", [([ALL, "--gtest_repeat=3", "--gtest_repeat=0"], "")], False,
     "runs no case"),
    ("--gtest_repeat=-1 runs until stopped", [([ALL, "--gtest_repeat=-1"], "")], True, "all 3 cases"),
    ("a flag file may hold a filter", [([ALL, "--gtest_flagfile=flags.txt"], "")], False,
     "reads its flags from a file"),
    ("a flag file in the entry's environment", [([ALL], 'ENVIRONMENT "GTEST_FLAGFILE=flags.txt"')], False,
     "sets GTEST_FLAGFILE=flags.txt"),
    ("--help runs nothing", [([ALL, "--help"], "")], False, "prints its help"),
    ("-h runs nothing", [(["-h"], "")], False, "prints its help"),
    ("an unknown GoogleTest flag runs nothing", [([ALL, "--gtest_repaet=2"], "")], False, "prints its help"),
    ("a single-dash GoogleTest flag runs nothing", [([ALL, "-gtest_shuffle"], "")], False, "prints its help"),
    ("--gtest_filter without its value runs nothing", [(["--gtest_filter", "Alpha.*:Beta/*"], "")], False,
     "prints its help"),
    ("known flags beside the filter", [([ALL, "--gtest_shuffle", "--gtest_color=no", "--gtest_brief=1"], "")],
     True, "all 3 cases"),
    ("a filter in the entry's environment", [([ALL], 'ENVIRONMENT "GTEST_FILTER=Alpha.One"')], False,
     "sets GTEST_FILTER=Alpha.One"),
    ("shards in the entry's environment",
     [([ALL], 'ENVIRONMENT "GTEST_TOTAL_SHARDS=2;GTEST_SHARD_INDEX=0"')], False, "sets GTEST_TOTAL_SHARDS=2"),
    ("a repeat count through ENVIRONMENT_MODIFICATION",
     [([ALL], 'ENVIRONMENT_MODIFICATION "GTEST_REPEAT=set:0"')], False, "sets GTEST_REPEAT=set:0"),
    ("an unrelated environment setting", [([ALL], 'ENVIRONMENT "TZ=UTC"')], True, "all 3 cases"),
]

# The same with a setting in the environment the check (and so ctest) runs in.
RUN_ENVIRONMENT_CASES = [
    ("a filter in the run's environment", {"GTEST_FILTER": "Beta/*"}, False, "environment sets GTEST_FILTER"),
    ("shards in the run's environment", {"GTEST_TOTAL_SHARDS": "3"}, False, "sets GTEST_TOTAL_SHARDS=3"),
    ("a flag file in the run's environment", {"GTEST_FLAGFILE": "/tmp/flags"}, False, "sets GTEST_FLAGFILE"),
]


def toy_build(folder, entries):
    program = os.path.join(folder, "toy_tests")
    with open(program, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\n[ \"$1\" = --gtest_list_tests ] || exit 1\ncat <<'EOF'\n" + LISTING + "EOF\n")
    os.chmod(program, 0o755)
    os.makedirs(os.path.join(folder, "tests"))
    with open(os.path.join(folder, "tests", "toy_tests_include.cmake"), "w", encoding="utf-8") as f:
        f.write(f'set(PWK_EXE "{program}")\n')
    lines = []
    for i, (args, props) in enumerate(entries):
        quoted = " ".join(f'"{a}"' for a in args)
        lines.append(f'add_test(entry{i} "{program}" {quoted})')
        if props:
            lines.append(f"set_tests_properties(entry{i} PROPERTIES {props})")
    with open(os.path.join(folder, "CTestTestfile.cmake"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def listing_failure_round(folder):
    """A program whose listing fails once, as its entries are made from GTestSuites.cmake,
    and works afterwards: the entry that stands for it must fail, the check must not count
    its cases as run, and the next ctest run must list again and run the real entries.
    Returns the faults found (empty when all is well)."""
    program = os.path.join(folder, "toy_tests")
    state = os.path.join(folder, "listed-once")
    with open(program, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\n"
                f"if [ ! -e '{state}' ]; then : >'{state}'; echo 'cannot start' >&2; exit 3; fi\n"
                "[ \"$1\" = --gtest_list_tests ] && { cat <<'EOF'\n" + LISTING + "EOF\n exit 0; }\n"
                "exit 0\n")
    os.chmod(program, 0o755)
    os.makedirs(os.path.join(folder, "tests"))
    include = os.path.join(folder, "tests", "toy_tests_include.cmake")
    with open(include, "w", encoding="utf-8") as f:
        f.write(f'set(PWK_EXE "{program}")\nset(PWK_LIST "{folder}/tests/toy_tests_list.cmake")\n'
                f'include("{SOURCE}/cmake/GTestSuites.cmake")\n')
    with open(os.path.join(folder, "CTestTestfile.cmake"), "w", encoding="utf-8") as f:
        f.write(f'include("{include}")\n')
    faults = []
    first = subprocess.run(["ctest", "--test-dir", folder, "--output-on-failure"], capture_output=True, text=True)
    if first.returncode == 0 or "toy_tests.listing" not in first.stdout or "could not list" not in first.stdout:
        faults.append("the first ctest run, whose listing failed, passed or named no listing entry:\n"
                      + first.stdout + first.stderr)
    second = subprocess.run(["ctest", "--test-dir", folder, "-N"], capture_output=True, text=True)
    if "toy_tests.listing" in second.stdout or "Alpha" not in second.stdout:
        faults.append("the second ctest run kept the listing entry instead of listing again:\n" + second.stdout)
    return faults


def main():
    failures = 0
    for what, entries, passes, text in CASES + [(w, [([ALL], "")], p, t) for w, _, p, t in RUN_ENVIRONMENT_CASES]:
        environment = dict(os.environ)
        for variable in ("GTEST_FILTER", "GTEST_REPEAT", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_FLAGFILE"):
            environment.pop(variable, None)
        environment.update(next((e for w, e, _, _ in RUN_ENVIRONMENT_CASES if w == what), {}))
        with tempfile.TemporaryDirectory(prefix="pwk-listing-") as folder:
            toy_build(folder, entries)
            run = subprocess.run([sys.executable, CHECK, folder], capture_output=True, text=True, env=environment)
        report = run.stdout + run.stderr
        ok = (run.returncode == 0) == passes and text in report
        print(f"{'ok  ' if ok else 'FAIL'} {what}: exit {run.returncode}")
        if not ok:
            print("     expected " + ("a pass" if passes else "a failure") + f" with \"{text}\"; report:")
            print("     " + report.strip().replace("\n", "\n     "))
            failures += 1
    with tempfile.TemporaryDirectory(prefix="pwk-listing-") as folder:
        faults = listing_failure_round(folder)
    print(f"{'ok  ' if not faults else 'FAIL'} a listing that fails once: its entry fails, the next run lists again")
    for fault in faults:
        print("     " + fault.strip().replace("\n", "\n     "))
    failures += bool(faults)
    total = len(CASES) + len(RUN_ENVIRONMENT_CASES) + 1
    if failures:
        print(f"check_test_listing_test: {failures} of {total} cases failed")
        return 1
    print(f"check_test_listing_test: all {total} cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
