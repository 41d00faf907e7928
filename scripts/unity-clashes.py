#!/usr/bin/python3
"""Lists file-local functions (internal linkage: static or in an unnamed namespace) that
two or more source files of one library, test program or the fuzz binary define under one
name, from the objects of a build compiled file by file (PWK_UNITY off). The test programs
and fuzz targets are batched around such names (scripts/unity-groups.py); the libraries'
batches are not, and should list none.

In a unity batch such functions meet in one translation unit: with the same parameters
the batch fails to compile, which the build shows; with different parameters the batch
compiles and calls may silently reach the other file's function. Both are listed, the
second kind marked "OVERLOAD". A file-local function named like an inline free function of
a header in another namespace is listed too: a using-declaration brings them together.

  /usr/bin/python3 scripts/unity-clashes.py build/ci [library ...]
"""
import collections
import pathlib
import re
import subprocess
import sys


CLASS = re.compile(r"^[TE][A-Z]")


def inline_functions(obj):
    """Last name component -> full name of each inline free function (a header's) in obj."""
    for base, full in local_functions(obj, "W"):
        scope = base.split("::")[:-1]
        if not scope or not CLASS.match(scope[-1]):
            yield base.split("::")[-1], full


def local_functions(obj, kind="t"):
    """(base name, full demangled name) of each internal-linkage function in obj."""
    out = subprocess.run(["nm", "-C", "--defined-only", str(obj)], capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) != 3 or parts[1] != kind:
            continue
        name = re.sub(r"\(anonymous namespace\)::", "", parts[2])
        if "(" not in name or name.startswith(("_", "std::", "asan.", "sancov.")):
            continue
        # Lambdas and library templates instantiated for them belong to their function.
        if "{lambda" in name or "$_" in name or "::operator()" in name:
            continue
        head = name[: name.index("(")]
        if " " in head:
            continue
        # Templates: the parameter list of the instance, not of the template.
        yield re.sub(r"<.*>$", "", head), name


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip())
        return 2
    build = pathlib.Path(sys.argv[1])
    wanted = set(sys.argv[2:])
    found = 0
    for libdir in sorted(build.glob("**/CMakeFiles/*.dir")):
        lib = libdir.name[: -len(".dir")]
        if wanted and lib not in wanted:
            continue
        objs = [o for o in libdir.rglob("*.o") if "Unity" not in o.parts]
        if not objs:
            continue
        by_name = collections.defaultdict(lambda: collections.defaultdict(set))
        inline = collections.defaultdict(set)
        classes = set()  # scopes with a constructor or destructor: members are not looked up
        for obj in objs:
            out = subprocess.run(["nm", "-C", "--defined-only", str(obj)], capture_output=True, text=True).stdout
            for m in re.finditer(r"([\w:]+)::~?(\w+)\(", out.replace("(anonymous namespace)::", "")):
                if m.group(1).split("::")[-1] == m.group(2):
                    classes.add(m.group(1))
            src = str(obj.relative_to(libdir))[: -len(".o")]
            for base, full in local_functions(obj):
                by_name[base][src].add(full)
            for last, full in inline_functions(obj):
                inline[last].add(full)
        for base in sorted(by_name):
            files = by_name[base]
            if len(files) < 2:
                continue
            signatures = {s for sigs in files.values() for s in sigs}
            kind = "OVERLOAD" if len(signatures) > 1 else "same"
            print(f"{lib}: {base} [{kind}]")
            for src in sorted(files):
                print(f"    {src}: {', '.join(sorted(files[src]))}")
            found += 1
        # A file-local function named like a header's inline free function of another
        # scope: a using-declaration or using-directive in a batch may bring them together.
        for base in sorted(by_name):
            scope = base.rsplit("::", 1)[0] if "::" in base else ""
            if scope in classes or base.startswith("testing::"):
                continue
            last = base.split("::")[-1]
            others = {f for f in inline[last] if f.split("(")[0] != base}
            if not others:
                continue
            mine = sorted({s for sigs in by_name[base].values() for s in sigs})
            print(f"{lib}: {base} [near header function {', '.join(sorted(others))}]")
            for src in sorted(by_name[base]):
                print(f"    {src}: {', '.join(sorted(by_name[base][src]))}")
            found += 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
