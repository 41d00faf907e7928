#!/usr/bin/python3
"""The tool servers of the CI build (tests/support/ToolServer.cpp, tests/support/tool_client.c)
with a probe tool: a served run must look to its caller like a fresh start of the tool.

1. Without PWK_TOOL_SERVERS the client runs the tool itself (the caller is its parent).
2. Under the wrapper (tests/pwk-tool-client COMMAND): arguments, folder, file mask,
   environment, standard streams, exit statuses and signal endings pass through; ignored and
   blocked signals are inherited as an exec inherits them; each run starts from the state
   before main; runs that agree on environment and limits share one server, others get
   their own; a signal to the client reaches the run, a killed client takes its run with
   it, and either reaches what the run started; a run in another namespace (unshare) is the tool's own; a wrapper under the wrapper
   joins its servers; when the command ends its servers end too, and their processor time
   counts in the wrapper's.

    tests/scripts/tool_server_test.py BUILD      (BUILD: a build with PWK_TOOL_SERVER=ON)
"""
import os
import resource
import signal
import subprocess
import sys
import tempfile
import textwrap
import time

BUILD = os.path.abspath(sys.argv[1])
PROBE = os.path.join(BUILD, "tests", "probe", "tool-server-probe")
WRAPPER = os.path.join(BUILD, "tests", "pwk-tool-client")
failures = []


def expect(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        failures.append(what)


def report(text):
    return dict(line.split(" ", 1) for line in text.decode().splitlines() if " " in line)


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    with open(f"/proc/{pid}/stat") as f:  # a zombie is gone for our purpose
        return f.read().rsplit(")", 1)[1].split()[0] != "Z"


env = {k: v for k, v in os.environ.items() if not k.startswith("PWK_TOOL_SERVERS")}

# 1. The tool itself.
r = subprocess.run([PROBE, "report", "x"], capture_output=True, env=env)
rep = report(r.stdout)
expect(r.returncode == 0 and rep.get("ppid") == str(os.getpid()), f"without servers the tool runs itself: {rep}")

# 2. Under the wrapper: a script of cases, run by the wrapper, that prints its findings.
# Within the case scripts: waits up to 10 s for a process to end (a zombie has ended); one
# that does not is killed, so that a failed case does not hold the script's streams open.
ENDED = textwrap.dedent(r"""
    def ended(pid):
        for _ in range(1000):
            try:
                os.kill(pid, 0)
                with open(f"/proc/{pid}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                        return True
            except (ProcessLookupError, FileNotFoundError):
                return True
            time.sleep(0.01)
        os.kill(pid, signal.SIGKILL)
        return False
""")

CASES = textwrap.dedent(r"""
    import os, resource, signal, subprocess, sys, time
    PROBE = sys.argv[1]
    out = []
""") + ENDED + textwrap.dedent(r"""
    def say(key, value):
        out.append(f"{key}={value!r}")
    def report(text):
        return dict(line.split(" ", 1) for line in text.decode().splitlines() if " " in line)

    def second(*args, **kw):  # the first run of an environment is the tool's own
        say("first", report(subprocess.run(*args, capture_output=True, **kw).stdout)["ppid"])
        return report(subprocess.run(*args, capture_output=True, **kw).stdout)

    os.chdir(sys.argv[2])
    os.umask(0o027)
    a = second([PROBE, "report", "one two", ""])
    b = report(subprocess.run([PROBE, "report"], capture_output=True).stdout)
    c = second([PROBE, "report"], env=dict(os.environ, PROBE="other"))
    # The shell's bookkeeping variables (folder, last command, level) do not part servers.
    shell = dict(os.environ, PWD="/elsewhere", OLDPWD="/before", SHLVL="7", _="/bin/true")
    say("shell", report(subprocess.run([PROBE, "report"], capture_output=True, env=shell).stdout))
    # A program with a thread before main runs itself; one try at a server is enough.
    say("thread", [report(subprocess.run([PROBE, "report"], capture_output=True,
                                         env=dict(os.environ, PROBE_THREAD="1")).stdout)["ppid"] for _ in range(3)])
    # A wrapper under the wrapper (an oracle entry of a wrapped test run) joins its servers:
    # the same folder, the run from the same server, which outlives the inner command.
    inner = "import os, subprocess, sys; print(os.environ['PWK_TOOL_SERVERS']); " \
            "sys.stdout.flush(); sys.exit(subprocess.run([sys.argv[1], 'report']).returncode)"
    n = subprocess.run([sys.argv[3], "/usr/bin/python3", "-c", inner, PROBE], capture_output=True)
    lines = n.stdout.decode().split("\n", 1)
    say("nested", (n.returncode, lines[0], report(lines[1].encode())["ppid"]))
    say("a", a)
    say("b", b)
    say("c", c)
    say("me", os.getpid())
    r = subprocess.run([PROBE, "cat"], input=b"\x00bytes\n" * 5000, capture_output=True)
    say("cat", (r.returncode, r.stdout == b"\x00bytes\n" * 5000, r.stderr))
    say("exit", [subprocess.run([PROBE, "exit", str(n)]).returncode for n in (0, 3, 255)])
    say("usage", subprocess.run([PROBE], capture_output=True).returncode)
    say("abort", subprocess.run([PROBE, "abort"], capture_output=True).returncode)
    # A served run ends as the program's exit ends it: its exit handlers, its static
    # destructors and (when on) the leak checker run, as in the tool's own first run.
    def ending(*args, **kw):
        return [(r.returncode, r.stdout, b"LeakSanitizer" in r.stderr)
                for r in (subprocess.run(*args, capture_output=True, **kw) for _ in range(2))]
    say("ends", ending([PROBE, "ends"]))
    leaks = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:exitcode=23")
    say("leak", ending([PROBE, "leak"], env=leaks) if a.get("asan") == "1" else "no sanitizer")

    def inherited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})
    say("inherit", report(subprocess.run([PROBE, "report"], capture_output=True, preexec_fn=inherited).stdout))
    say("plain", report(subprocess.run([PROBE, "report"], capture_output=True).stdout))

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
    say("limited", second([PROBE, "report"], preexec_fn=limited))

    # A signal to the client reaches the run (SIGUSR1 ends the probe with 42; SIGTERM by default).
    for sig in (signal.SIGUSR1, signal.SIGTERM):
        p = subprocess.Popen([PROBE, "wait"], stdout=subprocess.PIPE)
        line = p.stdout.readline().split()
        p.send_signal(sig)
        say(f"signal{int(sig)}", (p.wait(timeout=30), line[0].decode()))
    # A killed client takes its run with it.
    p = subprocess.Popen([PROBE, "wait"], stdout=subprocess.PIPE)
    run = int(p.stdout.readline().split()[1])
    p.kill()
    p.wait()
    say("killed", ended(run))
    # Either reaches what the run started: a run of a test script ended so takes its worker.
    for name, end in (("family-term", lambda p: p.send_signal(signal.SIGTERM)), ("family-killed", lambda p: p.kill())):
        p = subprocess.Popen([PROBE, "family"], stdout=subprocess.PIPE)
        pids = [int(x) for x in p.stdout.readline().split()[1:]]
        end(p)
        p.wait(timeout=30)
        say(name, (len(pids), all([ended(pid) for pid in pids])))
    # In a namespace of its own the run is the tool's own (the client is its parent's child).
    u = subprocess.run(["unshare", "-U", PROBE, "report"], capture_output=True)
    say("unshare", (u.returncode, report(u.stdout) if u.returncode == 0 else u.stderr[-200:]))
    say("folder", os.environ["PWK_TOOL_SERVERS"])
    say("servers", sorted(n for n in os.listdir(os.environ["PWK_TOOL_SERVERS"]) if n.endswith(".pid")))
    print("\n".join(out))
""")

with tempfile.TemporaryDirectory() as tmp:
    script = os.path.join(tmp, "cases.py")
    with open(script, "w") as f:
        f.write(CASES)
    work = os.path.join(tmp, "work folder")
    os.mkdir(work)
    p = subprocess.Popen([WRAPPER, "/usr/bin/python3", script, PROBE, work, WRAPPER], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=env)
    out, err = p.communicate(timeout=300)
    expect(p.returncode == 0, f"the cases ran under the wrapper: {p.returncode} {err[-400:]!r}")
    got = {}
    for line in out.decode().splitlines():
        key, value = line.split("=", 1)
        if key == "first":
            got.setdefault(key, []).append(value)
        else:
            got[key] = eval(value)  # noqa: S307 - our own script's repr output
    a, b, c = got["a"], got["b"], got["c"]
    expect(got["first"] == [repr(str(got["me"]))] * 3, f"the first run of an environment is the tool's own: {got['first']}")
    expect(got["thread"] == [str(got["me"])] * 3 and err.count(b"cannot serve") == 1,
           f"a program with a thread before main runs itself: {got['thread']} {err[-300:]!r}")
    expect(a["args"] == f"[{PROBE}] [report] [one two] []", f"arguments as given: {a['args']}")
    expect(a["cwd"] == work and a["umask"] == "027", f"folder and file mask: {a['cwd']} {a['umask']}")
    expect(a["ppid"] != str(got["me"]) and a["ppid"] == b["ppid"], f"two runs from one server: {a['ppid']} {b['ppid']}")
    expect(a["pid"] != b["pid"] and a["runs"] == b["runs"] == "1", f"each run starts before main: {a} {b}")
    expect(a["set-up"] == f"{a['pid']} -" and c["set-up"] == f"{c['pid']} other",
           f"a served run redoes the process's own set-up with its environment: {a['set-up']} {c['set-up']}")
    expect(got["nested"] == (0, got["folder"], a["ppid"]),
           f"a wrapper under the wrapper joins its servers: {got['nested']} {got['folder']} {a['ppid']}")
    expect(c["PROBE"] == "other" and a["PROBE"] == "-" and c["ppid"] != a["ppid"],
           f"another environment, another server: {c}")
    expect(got["shell"]["ppid"] == a["ppid"], f"the shell's bookkeeping variables share a server: {got['shell']}")
    expect(got["cat"] == (0, True, b"err\n"), f"standard streams: {got['cat'][0]} {got['cat'][2]!r}")
    expect(got["exit"] == [0, 3, 255] and got["usage"] == 2, f"exit statuses: {got['exit']} {got['usage']}")
    expect(got["abort"] == -signal.SIGABRT, f"a run that aborts ends its client by SIGABRT: {got['abort']}")
    expect(got["ends"] == [(0, b"atexit\ndestructor\n", False)] * 2,
           f"a served run's exit handlers and static destructors run: {got['ends']}")
    if got["leak"] != "no sanitizer":
        expect(got["leak"] == [(23, b"", True)] * 2, f"the leak checker runs in a served run: {got['leak']}")
    inh, plain = got["inherit"], got["plain"]
    expect(inh["xfsz-ignored"] == "1" and inh["usr1-blocked"] == "1", f"ignored and blocked signals inherited: {inh}")
    expect(plain["xfsz-ignored"] == "0" and plain["usr1-blocked"] == "0" and plain["ppid"] == a["ppid"],
           f"and not kept for the next run: {plain}")
    lim = got["limited"]
    expect(lim["fsize"] == str(1 << 20) and lim["ppid"] != a["ppid"], f"other limits, another server: {lim}")
    expect(got[f"signal{int(signal.SIGUSR1)}"] == (42, "waiting"), f"SIGUSR1 passed on: {got[f'signal{int(signal.SIGUSR1)}']}")
    expect(got[f"signal{int(signal.SIGTERM)}"] == (-signal.SIGTERM, "waiting"), f"SIGTERM passed on: {got[f'signal{int(signal.SIGTERM)}']}")
    expect(got["killed"], "a killed client's run ends")
    expect(got["family-term"] == (2, True), f"a signal to the client reaches what the run started: {got['family-term']}")
    expect(got["family-killed"] == (2, True), f"a killed client takes what its run started: {got['family-killed']}")
    uc, ur = got["unshare"]
    if uc == 0:
        expect(ur["ppid"] not in (a["ppid"], c["ppid"], lim["ppid"]), f"a run in another namespace is not served: {ur}")
    else:
        print(f"skip: unshare -U is not allowed here ({ur!r})")
    expect(len(got["servers"]) >= 3, f"a server for each environment and limits: {got['servers']}")
    servers = {int(x) for x in (a["ppid"], c["ppid"], lim["ppid"])}
    expect(not any(alive(pid) for pid in servers), f"the servers ended with the command: {servers}")
    expect(not os.path.exists(got["folder"]), f"the servers' folder is gone: {got['folder']}")

# 3. Python through its fork server (tests/py/python3): runs as /usr/bin/python3 would, and
# takes what it started along when its client gets a signal or is killed.
PY = os.path.join(BUILD, "tests", "py", "python3")
PY_CASES = textwrap.dedent(r"""
    import os, signal, subprocess, sys, time
    PY, folder = sys.argv[1], sys.argv[2]
    out = []
""") + ENDED + textwrap.dedent(r"""
    def py(*args, **kw):
        r = subprocess.run([PY] + list(args), capture_output=True, **kw)
        return (r.returncode, r.stdout.decode(), r.stderr.decode()[-300:])
    probe = "import os, signal, sys; print(os.getppid(), 'numpy' in sys.modules, sys.argv, repr(sys.path[0]), " \
            "signal.getsignal(signal.SIGINT) is signal.default_int_handler, " \
            "signal.getsignal(signal.SIGPIPE) == signal.SIG_IGN, __name__, os.environ.get('OTHER'))"
    first, second = py("-c", probe, "a b"), py("-c", probe, "a b")
    # A variable Python's start does not read: the same server, the run's own environment.
    out.append(("other", py("-c", probe, "a b", env=dict(os.environ, OTHER="x"))))
    out.append(("me", os.getpid()))
    # A served script that started a process (an oracle's worker): ended by a signal to its
    # client, or with its client killed, it takes that process along.
    family = "import subprocess, time; c = subprocess.Popen(['sleep', '300']); print(c.pid, flush=True); time.sleep(300)"
    for name, end in (("family-term", lambda p: p.send_signal(signal.SIGTERM)), ("family-killed", lambda p: p.kill())):
        p = subprocess.Popen([PY, "-c", family], stdout=subprocess.PIPE)
        child = int(p.stdout.readline())
        end(p)
        p.wait(timeout=30)
        out.append((name, ended(child)))
    out.append(("first", first))
    out.append(("second", second))
    script = os.path.join(folder, "s.py")
    with open(script, "w") as f:
        f.write("import sys\nprint(__file__, sys.argv[1:], sys.path[0], sys.stdin.read())\nsys.exit(3)\n")
    out.append(("script", py(script, "x", input=b"in")))
    out.append(("stdin", py("-", "y", input=b"import sys; print(sys.argv); raise ValueError('v')")))
    out.append(("exit", py("-c", "import sys; sys.exit('bye')")))
    out.append(("option", py("-S", "-c", "import sys; print(sys.flags.no_site)")))
    # The end of the interpreter: threads that are not daemons finish, then the exit handlers.
    ending = "import atexit, sys, threading, time; atexit.register(print, 'atexit'); " \
             "threading.Thread(target=lambda: (time.sleep(0.2), print('thread'))).start(); sys.exit(4)"
    out.append(("ending", [py("-c", ending) for _ in range(2)]))
    # numpy's unseeded generator differs from run to run, as in fresh starts.
    draw = "import numpy; print(numpy.random.randint(1 << 30))"
    out.append(("draws", [py("-c", draw)[1] for _ in range(3)]))
    # The collector collects a run's own cycles, as in a fresh start (the server's objects
    # are out of its reach).
    cycle = "import gc, weakref\nclass C: pass\nc = C(); c.me = c; w = weakref.ref(c); del c\n" \
            "print(gc.isenabled(), gc.collect() > 0, w() is None)"
    out.append(("cycle", py("-c", cycle)))
    print(repr(out))
""")
with tempfile.TemporaryDirectory() as tmp:
    script = os.path.join(tmp, "py_cases.py")
    with open(script, "w") as f:
        f.write(PY_CASES)
    r = subprocess.run([WRAPPER, "/usr/bin/python3", script, PY, tmp], capture_output=True, env=env, timeout=300)
    expect(r.returncode == 0, f"the Python cases ran: {r.returncode} {r.stderr[-400:]!r}")
    got = dict(eval(r.stdout.decode()))  # noqa: S307 - our own script's repr output
    me = str(got["me"])
    first, second = got["first"], got["second"]
    f_fields, s_fields = first[1].split(" ", 1), second[1].split(" ", 1)
    expect(first[0] == 0 and f_fields[0] == me, f"the first Python run is the interpreter's own: {first}")
    expect(second[0] == 0 and s_fields[0] != me and s_fields[1].startswith("True"),
           f"the second is served, numpy already imported: {second}")
    expect(first[1].split(" ", 2)[2] == second[1].split(" ", 2)[2]
           and "['-c', 'a b'] '' True True __main__ None" in second[1],
           f"both see the same arguments, path, signals and name: {first[1]!r} {second[1]!r}")
    other = got["other"][1].split(" ")
    expect(other[0] == s_fields[0] and other[-1] == "x\n",
           f"another variable, Python's own start unchanged: the same server: {got['other']}")
    expect(got["script"][0] == 3 and got["script"][1] == f"{tmp}/s.py ['x'] {tmp} in\n",
           f"a script: its file, arguments, folder on the path, standard input, exit status: {got['script']}")
    expect(got["stdin"][0] == 1 and got["stdin"][1] == "['-', 'y']\n" and "ValueError: v" in got["stdin"][2],
           f"a program on standard input, an exception's trace and status: {got['stdin']}")
    expect(got["exit"][0] == 1 and got["exit"][2] == "bye\n", f"sys.exit with a message: {got['exit']}")
    expect(got["option"][0] == 0 and got["option"][1] == "1\n", f"interpreter options: {got['option']}")
    expect(got["ending"] == [(4, "thread\natexit\n", "")] * 2,
           f"a served run ends as the interpreter does (threads, then exit handlers): {got['ending']}")
    expect(len(set(got["draws"])) == 3, f"numpy's unseeded draws differ from run to run: {got['draws']}")
    expect(got["cycle"] == (0, "True True True\n", ""), f"a run's own cycles are collected: {got['cycle']}")
    expect(got["family-term"], "a signal to a served script's client reaches what the script started")
    expect(got["family-killed"], "a killed client takes what its served script started")

# The wrapper waits for its servers: their processor time, here a run's 1.5 s of it (its
# client takes next to none), counts in the wrapper's, as a test runner measures it.
before = resource.getrusage(resource.RUSAGE_CHILDREN)
r = subprocess.run([WRAPPER, PROBE, "spin", "1.5"], env=env)
after = resource.getrusage(resource.RUSAGE_CHILDREN)
spent = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
expect(r.returncode == 0 and spent >= 1.4, f"the served run's processor time counts: {spent:.2f} s")

if failures:
    print(f"{len(failures)} failed")
    sys.exit(1)
print("all passed")
