#!/usr/bin/python3
"""The sanitized Debug build compiles exactly the library files of PWK_OPTIMIZED_SOURCES
(CMakeLists.txt) at -O1, each once, and every other library file at -O0: read from the
build's compile commands, through the unity units to the files they include.

    tests/scripts/optimized_sources_test.py BUILD
"""
import json
import os
import re
import shlex
import sys

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIBRARY_DIRS = ("framework", "json", "server", "vfs", "raster", "effects", "tasks", "metadata",
                "imaging", "dragdrop", "platform", "webapi")


def listed():
    text = open(os.path.join(SOURCE, "CMakeLists.txt")).read()
    return set(re.search(r"set\(PWK_OPTIMIZED_SOURCES\s(.*?)\)", text, re.S).group(1).split())


def level(command):
    """The optimisation level the compiler takes: its last -O flag, -O0 without one."""
    levels = [a for a in shlex.split(command) if re.fullmatch(r"-O[0-3sgz]?", a)]
    return levels[-1] if levels else "-O0"


def members(unit):
    """The files a unit compiles: the source files a unity unit includes, else itself."""
    if not unit.endswith((".cxx", ".cpp")) or ("/Unity/" not in unit and "/optimized/" not in unit):
        return [unit]
    found = re.findall(r'^#include "([^"]+\.(?:cpp|c))"', open(unit).read(), re.M)
    return found or [unit]


def main():
    build = os.path.abspath(sys.argv[1])
    commands = json.load(open(os.path.join(build, "compile_commands.json")))
    levels = {}
    failures = []
    for entry in commands:
        unit = os.path.join(entry["directory"], entry["file"])
        for path in members(unit):
            rel = os.path.relpath(os.path.realpath(path), os.path.realpath(SOURCE))
            if rel.split("/")[0] not in LIBRARY_DIRS or "/main." in "/" + rel:
                continue
            if rel in levels:
                failures.append(f"{rel} is compiled twice")
            levels[rel] = level(entry["command"])
    wanted = listed()
    if not levels:
        failures.append("no library file in the compile commands")
    for rel in sorted(wanted):
        if levels.get(rel) != "-O1":
            failures.append(f"{rel} is listed for -O1 but compiled at {levels.get(rel, 'no level')}")
    for rel, flag in sorted(levels.items()):
        if rel not in wanted and flag != "-O0":
            failures.append(f"{rel} is not listed but compiled at {flag}")
    for failure in failures:
        print("FAIL:", failure)
    optimized = sum(1 for f in levels.values() if f == "-O1")
    print(f"{len(levels)} library files, {optimized} at -O1, {len(failures)} failures")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
