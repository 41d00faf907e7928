#!/usr/bin/python3
"""Checks that ctest runs every GoogleTest case of every test program.

ctest's entries run whole suites through --gtest_filter (cmake/GTestSuites.cmake builds
them from each program's --gtest_list_tests). A case that no entry's filter selects is
never run, and nothing else would notice, so this compares the two: every case a program
lists must match the filter of at least one ctest entry of that program. Disabled cases
(DISABLED_ in the suite or test name) are left out, as GoogleTest leaves them out.

An entry of a test program counts only when its passing means that its cases passed, and
the check fails on any that does not:
- marked DISABLED: ctest skips it and still reports every test passed;
- marked WILL_FAIL, or with PASS_REGULAR_EXPRESSION, SKIP_REGULAR_EXPRESSION or
  SKIP_RETURN_CODE: it passes (or is skipped) whatever its cases do;
- with --gtest_filter given more than once: GoogleTest keeps only the last, and the cases of
  the others never run;
- that lists the cases instead of running them (--gtest_list_tests: what an entry stands for
  when its program could not list its cases as the entries were made), or runs them no
  times (--gtest_repeat=0, or 00, +0, or a count GoogleTest cannot read);
- that reads flags from a file (--gtest_flagfile): the file may set a filter or a repeat
  count that this check cannot vouch for;
- that has GoogleTest print its help instead of running anything: --help, -h, -?, /?, or a
  GoogleTest flag it does not know or that lacks its value (--gtest_filter without "=", a
  single-dash -gtest_repeat=2);
- whose environment (ENVIRONMENT, ENVIRONMENT_MODIFICATION) sets GoogleTest's filter,
  repeat count or shards: the program then runs another set of cases than its filter says.
The same settings in this script's own environment, which ctest hands to every entry, fail
the check too.

    scripts/check-test-listing.py BUILD     exit 1 and the cases left out, when any are
"""
import json
import os
import re
import subprocess
import sys


def listed_cases(program):
    """The full names of the cases the program lists, in order."""
    out = subprocess.run([program, "--gtest_list_tests"], check=True, capture_output=True,
                         text=True, errors="replace").stdout
    cases, suite = [], None
    for row in out.splitlines():
        # Suite rows start in the first column and end in "."; a comment may follow for
        # typed and parameterised suites (and may hold any character: only names are read).
        m = re.match(r"^([^ #][^ ]*)\.(?: .*)?$", row)
        if m:
            suite = m.group(1)
            continue
        m = re.match(r"^  ([^ #]+)", row)
        if m and suite is not None:
            cases.append(f"{suite}.{m.group(1)}")
    return cases


def pattern_regex(pattern):
    """GoogleTest's filter pattern: '*' any text, '?' one character, all else literal."""
    return "".join(".*" if c == "*" else "." if c == "?" else re.escape(c) for c in pattern)


def filter_matcher(text):
    """A predicate for one --gtest_filter value (positive patterns, then '-' negatives)."""
    positive, _, negative = text.partition("-")
    pos = [re.compile(pattern_regex(p) + r"\Z") for p in (positive or "*").split(":") if p]
    neg = [re.compile(pattern_regex(p) + r"\Z") for p in negative.split(":") if p]
    return lambda name: any(r.match(name) for r in pos) and not any(r.match(name) for r in neg)


# Properties with which an entry's pass or skip no longer follows its program's exit status.
LOOSE_PROPERTIES = ("WILL_FAIL", "PASS_REGULAR_EXPRESSION", "SKIP_REGULAR_EXPRESSION", "SKIP_RETURN_CODE")


def cmake_true(value):
    """CMake's truth of a property value (true, 1, ON, YES, Y, TRUE, a non-zero number)."""
    if isinstance(value, bool):
        return value
    text = str(value).strip().upper()
    if text in ("", "0", "OFF", "NO", "N", "FALSE", "IGNORE", "NOTFOUND") or text.endswith("-NOTFOUND"):
        return False
    return True


# GoogleTest's environment variables that change which cases a run runs, or how often.
SELECTING_VARIABLES = ("GTEST_FILTER", "GTEST_REPEAT", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX",
                       "GTEST_ALSO_RUN_DISABLED_TESTS", "GTEST_FLAGFILE")

# GoogleTest's flags: those that take a value (--gtest_NAME=VALUE) and those that may stand
# alone. Any other argument with its prefix (--gtest_, -gtest_, /gtest_, or gtest- after
# them), a valued flag without its "=", and --help, -h, -?, /? make the program print its
# help and run no case.
VALUED_FLAGS = ("filter", "repeat", "output", "flagfile", "random_seed", "stack_trace_depth", "color",
                "death_test_style", "stream_result_to", "internal_run_death_test")
BOOLEAN_FLAGS = ("also_run_disabled_tests", "break_on_failure", "catch_exceptions", "death_test_use_fork",
                 "fail_fast", "list_tests", "print_time", "print_utf8", "shuffle", "throw_on_failure",
                 "brief", "recreate_environments_when_repeating", "install_failure_signal_handler")
HELP_ARGUMENTS = ("--help", "-h", "-?", "/?", "--gtest_help")


def prints_help(arg):
    """Whether GoogleTest takes the argument for a request of its help."""
    if arg in HELP_ARGUMENTS:
        return True
    m = re.match(r"^(?:--|-|/)gtest[_-](.*)$", arg)
    if not m:
        return False
    if not arg.startswith("--gtest_"):
        return True
    name, sep, _ = m.group(1).partition("=")
    if name in VALUED_FLAGS:
        return not sep
    return name not in BOOLEAN_FLAGS


def repeat_count(text):
    """GoogleTest's reading of --gtest_repeat's value (a decimal number, sign allowed); None
    when it cannot read it."""
    m = re.match(r"^\s*[-+]?[0-9]+$", text)
    return int(text) if m else None


def flag_values(args, flag):
    """The values of --FLAG=VALUE and of --FLAG VALUE among args, in order."""
    values = []
    for i, a in enumerate(args):
        if a.startswith(f"--{flag}="):
            values.append(a[len(flag) + 3:])
        elif a == f"--{flag}" and i + 1 < len(args):
            values.append(args[i + 1])
    return values


def selecting_settings(entries):
    """The GoogleTest selection variables that NAME=VALUE settings set (to a non-empty value,
    or any value for the shards, whose presence alone is read)."""
    found = []
    for entry in entries:
        name, sep, value = str(entry).partition("=")
        # ENVIRONMENT_MODIFICATION rows read NAME=OP:VALUE.
        if name in SELECTING_VARIABLES and sep and (value or name.startswith("GTEST_TOTAL")):
            found.append(f"{name}={value}")
    return found


def as_list(value):
    if value is None:
        return []
    return value if isinstance(value, list) else [value]


def entry_faults(test):
    """Why a test program's ctest entry does not stand for its cases (empty when it does)."""
    name = test.get("name", "?")
    faults = []
    properties = {p.get("name"): p.get("value") for p in test.get("properties") or []}
    if cmake_true(properties.get("DISABLED", False)):
        faults.append(f"{name} is DISABLED: ctest skips it and reports the run passed")
    for prop in LOOSE_PROPERTIES:
        if prop in properties and (prop != "WILL_FAIL" or cmake_true(properties[prop])):
            faults.append(f"{name} has {prop}: it passes or is skipped whatever its cases do")
    args = (test.get("command") or [])[1:]
    filters = [a for a in args if a.startswith("--gtest_filter=")]
    if len(filters) > 1:
        faults.append(f"{name} gives --gtest_filter {len(filters)} times: GoogleTest runs only the "
                      f"last ({filters[-1][len('--gtest_filter='):]})")
    if "--gtest_list_tests" in args or flag_values(args, "gtest_list_tests"):
        faults.append(f"{name} lists its cases instead of running them (its program could not "
                      f"list them when the entries were made): build and run ctest again")
    repeats = [a[len("--gtest_repeat="):] for a in args if a.startswith("--gtest_repeat=")]
    if repeats and not repeat_count(repeats[-1]):
        faults.append(f"{name} gives --gtest_repeat={repeats[-1]}: it runs no case")
    if any(a.startswith("--gtest_flagfile=") for a in args):
        faults.append(f"{name} reads its flags from a file (--gtest_flagfile): they may select "
                      f"other cases than its filter says, or none")
    helps = [a for a in args if prints_help(a)]
    if helps:
        faults.append(f"{name} gives {helps[0]}: its program prints its help and runs no case")
    for setting in selecting_settings(as_list(properties.get("ENVIRONMENT"))
                                      + as_list(properties.get("ENVIRONMENT_MODIFICATION"))):
        faults.append(f"{name} sets {setting} in its environment: its program runs other cases "
                      f"than its filter says")
    return faults


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    tests_dir = os.path.join(build, "tests")
    programs = []
    for name in sorted(os.listdir(tests_dir)):
        if name.endswith("_include.cmake"):
            with open(os.path.join(tests_dir, name), encoding="utf-8") as f:
                m = re.search(r'set\(PWK_EXE "([^"]+)"\)', f.read())
            if m:
                programs.append(m.group(1))
    if not programs:
        print(f"check-test-listing: no test programs under {tests_dir}", file=sys.stderr)
        return 2

    faults = [f"this run's environment sets {setting}: ctest hands it to every entry, whose "
              f"program then runs other cases than its filter says"
              for setting in selecting_settings(f"{k}={v}" for k, v in os.environ.items())]
    shown = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True,
                           capture_output=True, text=True).stdout
    filters = {}  # program -> its entries' filters
    known = {os.path.realpath(p) for p in programs}
    for test in json.loads(shown).get("tests", []):
        command = test.get("command") or []
        if not command:
            continue
        program = os.path.realpath(command[0])
        if program not in known:
            continue
        problems = entry_faults(test)
        faults += problems
        if any(not p.startswith(f"{test.get('name', '?')} gives --gtest_filter") for p in problems):
            continue  # its cases are run by no entry that counts
        args = command[1:]
        given = [a for a in args if a.startswith("--gtest_filter=")]
        if given:
            # GoogleTest takes the last of repeated flags.
            filters.setdefault(program, []).append(filter_matcher(given[-1][len("--gtest_filter="):]))
        else:
            # No filter: every case.
            filters.setdefault(program, []).append(lambda name: True)

    missing_total = 0
    checked = 0
    for program in programs:
        if not os.path.exists(program):
            print(f"check-test-listing: {program} was not built")
            missing_total += 1
            continue
        cases = [c for c in listed_cases(program) if "DISABLED_" not in c]
        matchers = filters.get(os.path.realpath(program), [])
        missing = [c for c in cases if not any(m(c) for m in matchers)]
        checked += len(cases)
        for case in missing:
            print(f"check-test-listing: {os.path.basename(program)}: {case} is run by no ctest entry")
        missing_total += len(missing)
    for fault in faults:
        print(f"check-test-listing: {fault}")
    if missing_total:
        print(f"check-test-listing: {missing_total} cases are left out of ctest")
    if faults:
        print(f"check-test-listing: {len(faults)} entries do not stand for their cases")
    if missing_total or faults:
        return 1
    print(f"check-test-listing: all {checked} cases of {len(programs)} programs run under ctest")
    return 0


if __name__ == "__main__":
    sys.exit(main())
