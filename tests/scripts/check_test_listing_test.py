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


def main():
    failures = 0
    for what, entries, passes, text in CASES:
        with tempfile.TemporaryDirectory(prefix="pwk-listing-") as folder:
            toy_build(folder, entries)
            run = subprocess.run([sys.executable, CHECK, folder], capture_output=True, text=True)
        report = run.stdout + run.stderr
        ok = (run.returncode == 0) == passes and text in report
        print(f"{'ok  ' if ok else 'FAIL'} {what}: exit {run.returncode}")
        if not ok:
            print("     expected " + ("a pass" if passes else "a failure") + f" with \"{text}\"; report:")
            print("     " + report.strip().replace("\n", "\n     "))
            failures += 1
    if failures:
        print(f"check_test_listing_test: {failures} of {len(CASES)} cases failed")
        return 1
    print(f"check_test_listing_test: all {len(CASES)} cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
