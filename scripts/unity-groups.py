#!/usr/bin/env python3
"""Packs the source files of one program into unity batches whose members share no name.

Two files of one batch are one translation unit: a name that both declare at namespace scope
(a file-local helper, fixture, constant, type), a macro one of them defines and the other
mentions, or a name of one that a using-declaration or using-directive of the other brings in
would either stop the batch compiling or, for functions, quietly join two overload sets. Such
files go to different batches; nothing is renamed. What a file declares in a namespace of its
own (one that no other file of the program and none of the headers opens) stays out of the
other files' sight, and so do its using-declarations there: each test file and fuzz target
keeps its code in such a namespace, named after the file (a fuzz target's extern "C" entry
points too: their names are the build's to rename).

The scan is textual and errs on the side of a clash: every name declared outside a function
or class body counts, in every branch of a conditional. A file that includes another source
file (.cpp) stays out of the batches (compiled alone).

  unity-groups.py [--renamed NAME,...] ROOT SIZE FILE...
      prints one batch a line: the files joined by "|". --renamed names what every file
      declares and the build renames per file (the fuzz targets' entry points).
"""
import os
import re
import sys
from pathlib import Path

TOKEN = re.compile(r"\d[\w.']*|[A-Za-z_]\w*|::|[{}()\[\];=,<>:]|\S")
# Macros that declare a name at namespace scope from their first argument.
DECLARING_MACRO = re.compile(r"^(MATCHER|ACTION|FRIEND_TEST)")
KEYWORDS = {
    "alignas", "auto", "bool", "char", "class", "const", "constexpr", "consteval", "constinit",
    "double", "enum", "explicit", "extern", "final", "float", "friend", "inline", "int", "long",
    "namespace", "noexcept", "operator", "override", "private", "protected", "public", "short",
    "signed", "static", "static_assert", "struct", "template", "thread_local", "typedef",
    "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "decltype",
    "requires", "return", "sizeof", "true", "false", "nullptr", "this", "default", "delete",
}


LITERAL = re.compile(
    r"//[^\n]*|/\*.*?\*/"  # comments
    r'|(?<![\w])R"([^(\s]*)\(.*?\)\1"'  # raw strings
    r'|"(?:\\.|[^"\\\n])*"'  # strings
    r"|(?<![\w])'(?:\\.|[^'\\\n])*'",  # characters (not a digit separator)
    re.S,
)


def strip(text):
    """Text without comments, string and character literals; preprocessor lines apart."""
    text = LITERAL.sub(lambda m: " " if m.group(0)[0] == "/" else '""', text.replace("\\\n", " "))
    code, directives = [], []
    for line in text.split("\n"):
        (directives if line.lstrip().startswith("#") else code).append(line)
    return "\n".join(code), directives


class Scan:
    """Names one file declares at namespace scope, by namespace; macros; what it brings in."""

    def __init__(self, text):
        self.decls = {}  # namespace path -> names
        self.uses = {}  # namespace path -> names of its using-declarations
        self.opened = set()  # outermost named namespaces the file opens
        self.directives = {}  # namespace path -> namespaces its using-directives name
        self.macros = set()
        self.includes = []
        code, directives = strip(text)
        for line in directives:
            m = re.match(r"\s*#\s*define\s+(\w+)", line)
            if m:
                self.macros.add(m.group(1))
        # Literals are blanked by strip(): the included names come from the text itself.
        self.includes = re.findall(r'^\s*#\s*include\s+"([^"]+)"', text, re.M)
        self.idents = set(re.findall(r"[A-Za-z_]\w*", code))
        self.walk(TOKEN.findall(code))

    def add(self, ns, name):
        if name not in KEYWORDS and re.match(r"[A-Za-z_]\w*$", name):
            self.decls.setdefault(ns, set()).add(name)

    def walk(self, toks):
        stack = []  # per open brace: namespace name, "" (unnamed), or None (a body)
        stmt = []  # tokens of the current statement at namespace scope
        depth = 0  # parentheses and brackets at namespace scope
        enum_body = False
        i = 0
        known = 0
        at_ns, ns = True, ""
        while i < len(toks):
            if len(stack) != known:
                known = len(stack)
                at_ns = None not in stack
                ns = "::".join(s for s in stack if s)
            t = toks[i]
            if at_ns and depth > 0 and t in ("{", "}"):
                depth += 1 if t == "{" else -1  # a braced default argument or initializer
            elif t == "{":
                if at_ns and depth == 0:
                    linkage = stmt[:1] == ["extern"] and all(x == '"' for x in stmt[1:])
                    if stmt[:1] == ["namespace"] or stmt[:2] == ["inline", "namespace"] or linkage:
                        names = [x for x in stmt if x not in ("namespace", "inline", "extern", "::", '"')]
                        stack.append("::".join(names))
                        outer = [s for s in stack if s]
                        if outer and not linkage:
                            self.opened.add(outer[0].split("::")[0])
                        stmt = []
                        i += 1
                        continue
                    enum_body = "enum" in stmt and "class" not in stmt and "struct" not in stmt
                    self.statement(ns, stmt)
                    stmt = []
                if enum_body and all(s is not None for s in stack):
                    # Unscoped enumerators belong to the enclosing namespace.
                    j, level = i + 1, 1
                    while j < len(toks) and level:
                        if toks[j] in "{(":
                            level += 1
                        elif toks[j] in "})":
                            level -= 1
                        elif level == 1 and re.match(r"\w", toks[j]) and toks[j + 1] in (",", "=", "}"):
                            self.add(ns, toks[j])
                        j += 1
                    enum_body = False
                stack.append(None)
            elif t == "}":
                if stack:
                    stack.pop()
                if all(s is not None for s in stack):
                    stmt = []
            elif not at_ns:
                pass
            elif t == "template" and i + 1 < len(toks) and toks[i + 1] == "<":
                level, i = 0, i + 1
                while i < len(toks):
                    level += {"<": 1, ">": -1}.get(toks[i], 0)
                    if level == 0:
                        break
                    i += 1
            elif t == ";":
                if depth == 0:
                    self.statement(ns, stmt)
                    stmt = []
            else:
                if t in "([":
                    if depth == 0:
                        stmt.append(t)
                    depth += 1
                elif t in ")]":
                    depth -= 1
                elif depth == 0:
                    stmt.append(t)
                elif len(stmt) == 2 and stmt[1] == "(" and DECLARING_MACRO.match(stmt[0]) and re.match(r"\w", t):
                    self.add(ns, t)
                    stmt.append(",")
            i += 1

    def statement(self, ns, stmt):
        if not stmt:
            return
        if stmt[0] == "using":
            if len(stmt) > 1 and stmt[1] == "namespace":
                target = "::".join(x for x in stmt[2:] if x != "::").lstrip(":")
                self.directives.setdefault(ns, set()).add(target)
            elif "=" in stmt:
                self.add(ns, stmt[1])
            else:
                self.uses.setdefault(ns, set()).add(stmt[-1])
            return
        initializer = False
        for k, t in enumerate(stmt):
            # An initializer names what exists; a comma at this level starts the next name.
            if t in ("=", ","):
                initializer = t == "="
            if initializer:
                continue
            if not re.match(r"[A-Za-z_]\w*$", t) or t in KEYWORDS:
                continue
            prev = stmt[k - 1] if k else ""
            nxt = stmt[k + 1] if k + 1 < len(stmt) else ";"
            if prev in ("class", "struct", "union", "enum"):
                self.add(ns, t)
            elif prev in ("::", "operator", ".", ":", "public", "protected", "private", "virtual"):
                continue
            elif k == 0 and nxt == "(":
                continue  # a macro's invocation (TEST, INSTANTIATE_TEST_SUITE_P ...)
            elif nxt in ("(", "=", "[", ";", ",", "{", ":") and k > 0:
                self.add(ns, t)


def main():
    args = sys.argv[1:]
    renamed = set()
    if args[:1] == ["--renamed"]:
        renamed = set(args[1].split(","))
        args = args[2:]
    root = Path(os.path.abspath(args[0]))
    size = int(args[1])
    files = args[2:]
    cache = {}

    def scan(path):
        if path not in cache:
            try:
                cache[path] = Scan(path.read_text(errors="replace"))
            except OSError:
                cache[path] = None
        return cache[path]

    closure = {}

    def headers(path):
        """The project headers path includes, transitively."""
        if path not in closure:
            closure[path] = set()  # an include cycle ends here
            found = set()
            s = scan(path)
            for inc in s.includes if s else []:
                for base in (path.parent, root):
                    h = Path(os.path.normpath(base / inc))
                    if h.is_file():
                        found.add(h)
                        found |= headers(h)
                        break
            closure[path] = found
        return closure[path]

    batchable = []
    alone = []
    for f in files:
        path = Path(os.path.abspath(f))
        s = scan(path)
        if any(inc.endswith((".cpp", ".cc", ".c")) for inc in s.includes):
            alone.append(f)
        else:
            batchable.append((f, path))

    # A namespace that one file alone opens (and no header) is that file's own: what it
    # declares there, and the using-declarations there, are out of every other file's sight.
    openers = {}
    for f, path in batchable:
        for n in scan(path).opened:
            openers.setdefault(n, set()).add(f)
        for h in headers(path):
            hs = scan(h)
            for n in hs.opened if hs else ():
                openers.setdefault(n, set()).add(None)

    def shared(f, ns):
        return ns == "" or openers.get(ns.split("::")[0]) != {f}

    info = {}
    for f, path in batchable:
        s = scan(path)
        own = set().union(*(names for ns, names in s.decls.items() if shared(f, ns))) - renamed
        uses = set().union(*(names for ns, names in s.uses.items() if shared(f, ns)))
        seen = headers(path)
        # What the file brings into the lookups of its own code: the names of the namespaces
        # its using-directives name, wherever they stand. What it shows the code of the files
        # after it: its own names outside its own namespace, the global names of its headers,
        # and the names of the namespaces that its directives outside its own namespace (and
        # its headers' global ones) name. A file-local name hides a global one of a header
        # from the code of the files after it (or joins its overload set): the global names
        # of the headers count as brought in too.
        mine = set().union(*s.directives.values())
        leaking = set().union(*(d for ns, d in s.directives.items() if shared(f, ns)))
        for h in seen:
            hs = scan(h)
            leaking |= hs.directives.get("", set()) if hs else set()

        def named(ns, targets):
            return any(ns == d or ns.endswith("::" + d) for d in targets)

        shown, brought, globals_ = {}, {}, set()
        for h in [path] + sorted(seen):
            hs = scan(h)
            for ns, names in (hs.decls if hs else {}).items():
                if h == path and not shared(f, ns):
                    continue
                if h == path or ns == "" or named(ns, leaking):
                    for name in names:
                        shown.setdefault(name, set()).add(ns)
                if ns == "" and h != path:
                    globals_ |= names
                if named(ns, mine):
                    for name in names:
                        brought.setdefault(name, set()).add(ns)
        info[f] = (own, uses | globals_, s.macros, s.idents, shown, brought)

    def hides(brought, shown):
        """A name a using-directive brings in, shown by the other in another namespace."""
        return any(shown[n] - brought[n] for n in brought.keys() & shown.keys())

    def clash(a, b):
        da, ua, ma, ia, xa, ba = info[a]
        db, ub, mb, ib, xb, bb = info[b]
        return bool(da & (db | ub) or db & ua or ma & ib or mb & ia) or hides(ba, xb) or hides(bb, xa)

    names = sorted(info)
    clashes = {f: {g for g in names if g != f and clash(f, g)} for f in names}
    order = sorted(names, key=lambda f: (-len(clashes[f]), f))
    groups = []
    for f in order:
        for g in groups:
            if len(g) < size and not clashes[f].intersection(g):
                g.append(f)
                break
        else:
            groups.append([f])
    for g in groups:
        print("|".join(sorted(g)))
    for f in alone:
        print(f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
