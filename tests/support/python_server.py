#!/usr/bin/python3
"""A fork server of Python for the unit tests' fixtures and oracles in the CI build.

The unit tests start Python some 800 times, mostly for a few lines that import numpy and PIL:
the import is most of such a run. The CI build copies this file to tests/py/real/python3
and the tool client (tests/support/tool_client.c) to tests/py/python3, which the tests run
in place of /usr/bin/python3 (testsupport::Python()). Under the client's servers (the
PWK_TOOL_SERVERS folder) this program is started once per environment with
PWK_TOOL_SERVER_SOCKET set: it imports numpy and PIL, listens, and for each request forks a
child that takes the client's streams, folder, file mask, environment, signals and
arguments and runs them as /usr/bin/python3 would. It speaks the protocol of
tests/support/ToolServer.cpp. Started any other way it is /usr/bin/python3 itself.
"""
import os
import sys

PYTHON = "/usr/bin/python3"

if not os.environ.get("PWK_TOOL_SERVER_SOCKET"):
    os.execv(PYTHON, [PYTHON] + sys.argv[1:])

import ctypes  # noqa: E402
import gc  # noqa: E402
import select  # noqa: E402
import signal  # noqa: E402
import socket  # noqa: E402
import struct  # noqa: E402

# glibc's allocator keeps the runs' large arrays on its heap (up to its limit of 32 MB for
# the mapping threshold) and keeps freed memory for the next: by default every array past
# the threshold is a mapping of its own, faulted in page by page and unmapped when freed,
# which cost the numpy-heavy scripts a fifth of their time. The forked runs inherit it.
M_TRIM_THRESHOLD, M_TOP_PAD, M_MMAP_THRESHOLD = -1, -2, -3
_libc = ctypes.CDLL(None)
_libc.mallopt(M_MMAP_THRESHOLD, 32 << 20)
_libc.mallopt(M_TRIM_THRESHOLD, 512 << 20)
_libc.mallopt(M_TOP_PAD, 16 << 20)

# The modules most runs import; numpy without worker threads, which a fork would not take along.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy  # noqa: E402,F401
import PIL.Image  # noqa: E402,F401
import PIL.ImageDraw  # noqa: E402,F401

IDLE_SECONDS = 120


def read_all(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_request(conn):
    msg, fds, _, _ = socket.recv_fds(conn, 4, 3)
    try:
        if len(msg) < 4:
            msg += read_all(conn, 4 - len(msg))
        (length,) = struct.unpack("=I", msg)
        if not 1 <= length <= 64 << 20:
            raise EOFError
        payload = read_all(conn, length)
        present = payload[0] & 7
        streams, k = [-1, -1, -1], 0
        for i in range(3):
            if present & (1 << i):
                streams[i] = fds[k]
                k += 1
        if k != len(fds):
            raise EOFError
        strings = payload[1:].split(b"\0")[:-1]
        if len(strings) < 6:
            raise EOFError
        return streams, strings
    except (EOFError, IndexError, struct.error):
        for fd in fds:
            os.close(fd)
        raise EOFError


def run(streams, strings):
    """In the child: becomes the run and never returns."""
    for i, fd in enumerate(streams):
        if fd >= 0:
            os.dup2(fd, i)
            if fd > 2:
                os.close(fd)
        else:
            os.close(i)
    cwd, mask, ignored, blocked = (s.decode() for s in strings[:4])
    argc = int(strings[4])
    args = [os.fsdecode(s) for s in strings[5:5 + argc]]
    env = strings[5 + argc:]
    # Python's own start: SIGINT raises KeyboardInterrupt, SIGPIPE and SIGXFSZ ignored; what
    # the client ignored stays ignored, what it blocked blocked.
    ignored, blocked = int(ignored, 16), int(blocked, 16)
    for sig in range(1, signal.NSIG):
        if sig in (signal.SIGKILL, signal.SIGSTOP):
            continue
        try:
            if sig == signal.SIGINT and not ignored >> sig & 1:
                signal.signal(sig, signal.default_int_handler)
            elif sig in (signal.SIGPIPE, signal.SIGXFSZ) or ignored >> sig & 1:
                signal.signal(sig, signal.SIG_IGN)
            else:
                signal.signal(sig, signal.SIG_DFL)
        except (OSError, ValueError):
            pass
    signal.pthread_sigmask(signal.SIG_SETMASK, [s for s in range(1, 64) if blocked >> s & 1])
    # numpy's global generator was seeded when the server imported it: each run its own, as
    # in a fresh start (Python's random reseeds itself in a forked child).
    numpy.random.seed()
    os.chdir(cwd)
    os.umask(int(mask, 8))
    os.environ.clear()
    for item in env:
        key, _, value = item.partition(b"=")
        os.environb[key] = value
    # The forms the tests use: -c CODE, SCRIPT or - (standard input), then the arguments.
    # Anything else (options of the interpreter) is left to the interpreter itself.
    rest = args[1:]
    if rest and rest[0] == "-c" and len(rest) >= 2:
        name, source, argv, path0 = "<string>", rest[1], ["-c"] + rest[2:], ""
    elif rest and (rest[0] == "-" or not rest[0].startswith("-")):
        if rest[0] == "-":
            name, source, argv, path0 = "<stdin>", sys.stdin.read(), rest, ""
        else:
            name, argv = rest[0], rest
            path0 = os.path.dirname(os.path.realpath(name))
            with open(name, "rb") as f:
                source = f.read()
    else:
        os.execv(PYTHON, [PYTHON] + rest)
    sys.argv = argv
    sys.path[0] = path0
    status = 0
    main = type(sys)("__main__")
    if name[0] != "<":
        main.__file__ = name
    sys.modules["__main__"] = main
    try:
        exec(compile(source, name, "exec"), main.__dict__)
    except SystemExit as e:
        code = e.code
        if code is None:
            status = 0
        elif isinstance(code, int):
            status = code & 0xFF
        else:
            print(code, file=sys.stderr)
            status = 1
    except BaseException:
        import traceback
        traceback.print_exc()
        status = 1
    # The interpreter's own end: it waits for the threads that are not daemons, then runs
    # the exit handlers (a script's helper processes and temporary folders are closed there).
    try:
        import threading
        threading._shutdown()
    except BaseException:
        pass
    import atexit
    atexit._run_exitfuncs()
    try:
        sys.stdout.flush()
    except Exception:
        status = status or 120
    try:
        sys.stderr.flush()
    except Exception:
        pass
    os._exit(status)


def serve(path):
    ready = int(os.environ.pop("PWK_TOOL_SERVER_READY_FD", "-1"))
    os.environ.pop("PWK_TOOL_SERVER_SOCKET", None)
    wake_r, wake_w = os.pipe()
    os.set_blocking(wake_w, False)
    signal.set_wakeup_fd(wake_w)
    signal.signal(signal.SIGCHLD, lambda *_: None)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    listener.bind(path)
    listener.listen(64)
    own = os.stat(path).st_ino
    with open(path[:-5] + ".pid", "w") as f:
        f.write(f"{os.getpid()}\n")
    # The server's objects (numpy's and PIL's modules) out of the collector's reach: a run's
    # full collection would otherwise write to each of them and copy every page of the
    # server's heap into the run (up to a third of a busy script's processor time). The
    # run's own objects are collected as in a fresh start.
    gc.freeze()
    if ready >= 0:
        os.write(ready, b"1")
        os.close(ready)
    running = {}  # pid -> connection
    idle = 0.0
    while not stop:
        conns = list(running.values())
        readable, _, _ = select.select([listener, wake_r] + conns, [], [], 1.0)
        if not readable:
            idle = idle + 1.0 if not running else 0.0
            try:
                gone = os.stat(path).st_ino != own
            except FileNotFoundError:
                gone = True
            if not running and (gone or idle >= IDLE_SECONDS):
                break
            continue
        idle = 0.0
        if wake_r in readable:
            os.read(wake_r, 4096)
            while True:
                try:
                    pid, status = os.waitpid(-1, os.WNOHANG)
                except ChildProcessError:
                    break
                if pid == 0:
                    break
                conn = running.pop(pid, None)
                if conn is not None:
                    try:
                        conn.sendall(struct.pack("=i", status), socket.MSG_NOSIGNAL)
                    except OSError:
                        pass
                    conn.close()
        for pid, conn in list(running.items()):
            if conn in readable:
                # A signal number passed on by the client, or the client gone: to the run's
                # process group, so that what the run started (a worker) goes with it.
                try:
                    data = conn.recv(4)
                except OSError:
                    data = b""
                sig = struct.unpack("=i", data)[0] if len(data) == 4 else 0
                try:
                    os.killpg(pid, sig if 0 < sig < signal.NSIG else signal.SIGKILL)
                except ProcessLookupError:
                    pass
        if listener in readable:
            conn, _ = listener.accept()
            conn.settimeout(10)
            try:
                streams, strings = read_request(conn)
            except (EOFError, OSError):
                conn.close()
                continue
            pid = os.fork()
            if pid == 0:
                try:
                    os.setpgid(0, 0)
                    signal.set_wakeup_fd(-1)
                    listener.close()
                    os.close(wake_r)
                    os.close(wake_w)
                    conn.close()
                    for other in running.values():
                        other.close()
                    run(streams, strings)
                finally:
                    os._exit(125)
            for fd in streams:
                if fd >= 0:
                    os.close(fd)
            try:
                os.setpgid(pid, pid)  # (also here: a signal may come before the child's own call)
            except OSError:
                pass  # the child has made it, or has ended already
            running[pid] = conn


serve(os.environ["PWK_TOOL_SERVER_SOCKET"])
