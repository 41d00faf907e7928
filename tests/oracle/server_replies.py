#!/usr/bin/python3
"""The exact reply frames of the built plenwick-worker for a table of requests, asked with
pyzmq as the host asks: keepalives in every form the parser takes, malformed requests,
requests with members missing, an unknown task, cancelled ids and ordinary requests. Also
the order of one client's replies while a slower request of it is still being served, and
a crowd of clients asking at once.

Usage: server_replies.py <build dir>
"""
import json
import os
import signal
import sys
import tempfile
import time

import zmq

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oracle_common import compact  # noqa: E402
from server_worker import FAILURES, TMPDIRS, Client, Worker, check  # noqa: E402

JSON = b"application/json"
NO_REPLY = None


def error(code):
    return compact({"error": {"code": code, "extra": ""}}).encode()


def replies_until(client, marker, timeout_ms=5000):
    """Every reply up to and including the one whose id is marker."""
    got = []
    while client.sock.poll(timeout_ms):
        r = client.sock.recv_multipart()
        got.append(r)
        if r[0] == marker:
            break
    return got


def ask_table(svc, table):
    """Sends each request, followed by a keepalive with a marker id on the same client:
    the reply (or none) of the request comes before the marker's, since one worker thread
    serves a client's requests in order."""
    for n, (name, frames, expected) in enumerate(table):
        marker = str(900000 + n).encode()  # a number: -1 may be among the cancelled ids
        svc.send(*frames)
        svc.send(marker, '{"task":"keepalive"}')
        got = replies_until(svc, marker)
        check(got[-1:] == [[marker, JSON, b"{}"]], "%s: the marker is answered last: %r" % (name, got))
        got = got[:-1]
        # A reply that came late would show with the next marker; wait a moment for it.
        if expected is NO_REPLY:
            check(got == [] and svc.replies(50) == [], "%s: no reply, got %r" % (name, got))
        else:
            rid = frames[0] if isinstance(frames[0], bytes) else frames[0].encode()
            check(got == [[rid, JSON, expected]], "%s: reply %r, expected %r" % (name, got, expected))


def test_reply_table():
    data = tempfile.mkdtemp(prefix="pwk-oracle-data-")
    TMPDIRS.append(data)
    book_path = os.path.join(data, "book.json")
    book = {"name": "Buch", "items": [1, 2.5, "drei", None, True], "nested": {"b": "\u00e4\u20ac", "a": []}}
    with open(book_path, "w", encoding="utf-8") as f:
        json.dump(book, f, ensure_ascii=False)
    not_json = os.path.join(data, "plain.txt")
    with open(not_json, "w") as f:
        f.write('{"name": "Buch", "items": [1, 2')

    w = Worker()
    text = w.wait_ports()
    check(text is not None, "worker started")
    if text is None:
        w.finish(signal.SIGKILL)
        return
    ports = json.loads(text)
    ctx = zmq.Context()
    svc = Client(ctx, ports["default"])
    ctl = Client(ctx, ports["control"])

    keepalive = b"{}"
    table = [
        # The keepalive in every form: its reply is {} whatever else the request holds.
        ("keepalive", ("1", '{"task":"keepalive"}'), keepalive),
        ("keepalive, capitals", ("2", '{"task":"KeepAlive"}'), keepalive),
        ("keepalive, blanks", ("3", ' \t{ "task" :\n"KEEPALIVE" }\r\n'), keepalive),
        ("keepalive, more members", ("4", '{"task":"keepalive","junk":[1,2],"x":{"y":null}}'), keepalive),
        ("keepalive, task last", ("5", '{"a":1,"task":"keepalive"}'), keepalive),
        ("keepalive, escaped", ("6", '{"task":"keep\\u0061live"}'), keepalive),
        ("keepalive, text after the object", ("7", '{"task":"keepalive"} and more'), keepalive),
        ("keepalive, long id", ("123456789012345678901234567890", '{"task":"keepalive"}'), keepalive),
        ("keepalive, empty id", ("", '{"task":"keepalive"}'), keepalive),
        ("keepalive, id not a number", ("x-1", '{"task":"keepalive"}'), keepalive),
        ("keepalive, a frame more", ("8", '{"task":"keepalive"}', "more"), keepalive),
        # Malformed: no reply.
        ("not json", ("10", "not json"), NO_REPLY),
        ("empty payload", ("11", ""), NO_REPLY),
        ("no task", ("12", '{"x":1}'), NO_REPLY),
        ("task not a string", ("13", '{"task":5}'), NO_REPLY),
        ("array", ("14", '["keepalive"]'), NO_REPLY),
        ("task nested", ("15", '{"a":{"task":"keepalive"}}'), NO_REPLY),
        ("keepalive with a blank", ("16", '{"task":"keep alive"}'), NO_REPLY),
        ("keepalive prefix", ("17", '{"task":"keepaliv"}'), NO_REPLY),
        ("unterminated", ("18", '{"task":"keepalive"'), NO_REPLY),
        ("only an id", ("19",), NO_REPLY),
        # Unknown tasks and one that never answers.
        ("unknown task", ("20", '{"task":"nosuchtask"}'), NO_REPLY),
        ("thumbnail task on the IO worker", ("21", '{"task":"ufthumb","file":"x"}'), NO_REPLY),
        ("getuiasset", ("22", '{"task":"getuiasset"}'), NO_REPLY),
        # Members missing: read as empty text.
        ("getRecipe without uri", ("30", '{"task":"getRecipe"}'), error(108)),
        ("getBook without uri", ("31", '{"task":"getBook"}'), error(109)),
        ("getBook of a file that is not JSON", ("32", compact({"task": "getBook", "uri": not_json})), error(109)),
        ("transferRecipe without uri", ("33", '{"task":"transferRecipe"}'), error(108)),
        # Ordinary requests.
        ("getBook", ("40", compact({"task": "getbook", "uri": book_path})),
         compact({"book": book}).encode()),
        ("getRecipe of a missing file", ("41", compact({"task": "getRecipe", "uri": book_path + ".no"})), error(108)),
    ]
    ask_table(svc, table)

    # Cancelled ids: error 111 for the next request with each, whatever its payload.
    r = ctl.request("1", '{"task":"cancelrequests","ids":[50,51,52,-1]}')
    check(r == [b"1", JSON, b'{"cancelled":[]}'], "cancelrequests: %r" % r)
    ask_table(svc, [
        ("cancelled keepalive", ("50", '{"task":"keepalive"}'), error(111)),
        ("cancelled keepalive, the id again", ("50", '{"task":"keepalive"}'), keepalive),
        ("cancelled, not json", ("51", "not json"), error(111)),
        ("cancelled, unknown task", ("52", '{"task":"nosuchtask"}'), error(111)),
        ("cancelled -1, id not a number", ("abc", '{"task":"KeepAlive"}'), error(111)),
    ])

    # One client's replies come in the order of its requests: keepalives sent behind a
    # slower request of the same client are answered after it.
    order = [("60", compact({"task": "getBook", "uri": book_path}))]
    order += [(str(61 + i), '{"task":"keepalive"}') for i in range(20)]
    for rid, payload in order:
        svc.send(rid, payload)
    got = [svc.sock.recv_multipart() for _ in order if svc.sock.poll(5000)]
    check([g[0] for g in got] == [rid.encode() for rid, _ in order], "replies in request order: %r" % got)

    # A crowd: 64 clients, 20 keepalives each, all sent at once; every request is answered
    # once, each client in order, and logged once.
    # The lines of the requests so far first: the console writer gathers lines a moment.
    before, since = -1, time.time()
    while time.time() - since < 0.3:
        n = w.output().count("backend: keepalive")
        if n != before:
            before, since = n, time.time()
        time.sleep(0.02)
    crowd = [Client(ctx, ports["default"]) for _ in range(64)]
    for c in crowd:
        for i in range(20):
            c.send(str(i), '{"task":"keepalive"}')
    for n, c in enumerate(crowd):
        got = [c.sock.recv_multipart() for _ in range(20) if c.sock.poll(5000)]
        check(got == [[str(i).encode(), JSON, keepalive] for i in range(20)], "crowd client %d: %r" % (n, got[:3]))
        check(c.replies(0) == [], "crowd client %d: nothing more" % n)
        c.close()
    end = time.time() + 60  # (the lines come through the worker's writer thread; slow under load)
    while w.output().count("backend: keepalive") < before + 64 * 20 and time.time() < end:
        time.sleep(0.05)
    check(w.output().count("backend: keepalive") == before + 64 * 20,
          "one console line per crowd request: %d" % (w.output().count("backend: keepalive") - before))

    for c in (svc, ctl):
        c.close()
    ctx.term()
    check(w.finish(signal.SIGTERM) == 0, "worker ends with 0")


def main():
    import shutil
    try:
        test_reply_table()
    finally:
        for d in TMPDIRS:
            shutil.rmtree(d, ignore_errors=True)
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        sys.exit(1)
    print("server replies oracle: all checks passed")


if __name__ == "__main__":
    main()
