#!/usr/bin/python3
"""scripts/unity-groups.py on toy source trees: two files share a batch exactly when no name
of one can reach the code of the other, and every batch it forms compiles as one
translation unit (the compiler is the oracle: each pair it joins is compiled in both orders).

    tests/scripts/unity_groups_test.py [C++ COMPILER]
"""
import os
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(SOURCE, "scripts", "unity-groups.py")

LIB_H = """#pragma once
namespace lib {
inline int Fill(int v) { return v; }
}
namespace shared {
inline int Base() { return 1; }
}
"""
OTHER_H = """#pragma once
namespace other {
inline int Fill(long v) { return int(v) + 1; }
}
"""
OTHER_OPEN_H = OTHER_H + "using namespace other;\n"

# (what, {file: text}, together?). a.cpp and b.cpp are the pair; lib.h, other.h are at hand.
CASES = [
    ("helpers named alike at file scope",
     {"a.cpp": "namespace { int Fill(int v) { return v; } }\nint UseA() { return Fill(1); }\n",
      "b.cpp": "namespace { int Fill(int v) { return -v; } }\nint UseB() { return Fill(2); }\n"},
     False),
    ("helpers named alike, each in its file's own namespace",
     {"a.cpp": "namespace a_test {\nnamespace { int Fill(int v) { return v; } }\n"
               "int Use() { return Fill(1); }\n}  // namespace a_test\n",
      "b.cpp": "namespace b_test {\nnamespace { int Fill(int v) { return -v; } }\n"
               "int Use() { return Fill(2); }\n}  // namespace b_test\n"},
     True),
    ("one file's own namespace beside the other's file-scope helper",
     {"a.cpp": "namespace a_test {\nint Fill(int v) { return v; }\nint UseA() { return Fill(1); }\n}\n",
      "b.cpp": "namespace { int Fill(int v) { return -v; } }\nint UseB() { return Fill(2); }\n"},
     True),
    ("a namespace that a header opens too is no file's own",
     {"a.cpp": '#include "lib.h"\nnamespace shared {\nint Extra() { return Base(); }\n}\n',
      "b.cpp": '#include "lib.h"\nnamespace shared {\nint Extra() { return Base() + 1; }\n}\n'},
     False),
    ("a namespace that both files open is no file's own",
     {"a.cpp": "namespace suite {\nint Extra() { return 1; }\n}\n",
      "b.cpp": "namespace suite {\nint Extra() { return 2; }\n}\n"},
     False),
    ("a using-declaration in a file's own namespace",
     {"a.cpp": '#include "lib.h"\nnamespace a_test {\nusing lib::Fill;\nint UseA() { return Fill(1); }\n}\n',
      "b.cpp": "namespace { int Fill(int v) { return -v; } }\nint UseB() { return Fill(2); }\n"},
     True),
    ("a using-declaration at file scope",
     {"a.cpp": '#include "lib.h"\nusing lib::Fill;\nint UseA() { return Fill(1); }\n',
      "b.cpp": "namespace { int Fill(int v) { return -v; } }\nint UseB() { return Fill(2); }\n"},
     False),
    ("a using-directive in a file's own namespace still meets the other's global name",
     {"a.cpp": '#include "lib.h"\nnamespace a_test {\nusing namespace lib;\nint UseA() { return Fill(1); }\n}\n',
      "b.cpp": "namespace { int Fill(int v) { return -v; } }\nint UseB() { return Fill(2); }\n"},
     False),
    ("a using-directive in a file's own namespace, the other's name in its own",
     {"a.cpp": '#include "lib.h"\nnamespace a_test {\nusing namespace lib;\nint Use() { return Fill(1); }\n}\n',
      "b.cpp": "namespace b_test {\nint Fill(int v) { return -v; }\nint Use() { return Fill(2); }\n}\n"},
     True),
    ("a using-directive at file scope, the other's name in its own namespace",
     {"a.cpp": '#include "lib.h"\nusing namespace lib;\nint UseA() { return Fill(1); }\n',
      "b.cpp": "namespace b_test {\nint Fill(int v) { return -v; }\nint Use() { return Fill(2); }\n}\n"},
     True),
    ("a name the other's header declares in a namespace nobody brings in",
     {"a.cpp": '#include "lib.h"\nnamespace a_test {\nusing namespace lib;\nint Use() { return Fill(1); }\n}\n',
      "b.cpp": '#include "other.h"\nnamespace b_test {\nint Use() { return other::Fill(2L); }\n}\n'},
     True),
    ("a name the other's header brings into the global namespace",
     {"a.cpp": '#include "lib.h"\nnamespace a_test {\nusing namespace lib;\nint Use() { return Fill(1); }\n}\n',
      "b.cpp": '#include "other_open.h"\nnamespace b_test {\nint Use() { return Fill(2L); }\n}\n'},
     False),
    ("a using-directive at file scope meets the other's file-scope directive",
     {"a.cpp": '#include "lib.h"\nusing namespace lib;\nint UseA() { return Fill(1); }\n',
      "b.cpp": '#include "other.h"\nusing namespace other;\nint UseB() { return Fill(2L); }\n'},
     False),
    ("a macro one file defines and the other mentions, namespaces or not",
     {"a.cpp": "#define LIMIT 3\nnamespace a_test {\nint Use() { return LIMIT; }\n}\n",
      "b.cpp": "namespace b_test {\nint LIMIT() { return 4; }\nint Use() { return LIMIT(); }\n}\n"},
     False),
]


def batches(root, files):
    out = subprocess.run([sys.executable, SCRIPT, root, "64"] + files, check=True,
                         capture_output=True, text=True).stdout
    return [line.split("|") for line in out.split()]


def compiles(compiler, root, files):
    unit = "".join(f'#include "{f}"\n' for f in files)
    run = subprocess.run([compiler, "-std=c++20", "-fsyntax-only", "-Werror", "-I", root, "-x", "c++", "-"],
                         input=unit, capture_output=True, text=True, cwd=root)
    return run.returncode == 0, run.stderr


def main():
    compiler = sys.argv[1] if len(sys.argv) > 1 else "c++"
    failures = []
    for what, files, together in CASES:
        with tempfile.TemporaryDirectory() as root:
            for name, text in {"lib.h": LIB_H, "other.h": OTHER_H, "other_open.h": OTHER_OPEN_H, **files}.items():
                with open(os.path.join(root, name), "w") as f:
                    f.write(text)
            pair = [os.path.join(root, "a.cpp"), os.path.join(root, "b.cpp")]
            joined = any(len(b) == 2 for b in batches(root, pair))
            if joined != together:
                failures.append(f"{what}: {'one batch' if joined else 'two batches'}, "
                                f"wanted {'one' if together else 'two'}")
            for order in (["a.cpp", "b.cpp"], ["b.cpp", "a.cpp"]):
                ok, err = compiles(compiler, root, order if joined else order[:1])
                if not ok:
                    failures.append(f"{what}: {' + '.join(order if joined else order[:1])} "
                                    f"does not compile:\n{err}")
    for f in failures:
        print("FAIL", f)
    print(f"unity-groups: {len(CASES)} cases, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
