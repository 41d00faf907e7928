# The peer of the web-API client tests: an HTTPS server with a certificate signed by a CA
# the test made, a second HTTPS server whose certificate nobody trusts, a plain HTTP
# server, and a CONNECT proxy that logs the tunnels it opens. Prints one JSON line with
# the ports and its pid, then serves until killed.
#
# /echo      answers JSON: method, path, query, headers, body (latin-1 text), the form
#            fields (urllib.parse) and the multipart parts (email)
# /status/N  answers status N with the body {"error":"status N"}
# /redirect  302 to /echo; /loop 302 to itself; /toplain 302 to the plain server
# /stall     sends headers and then nothing; /huge sends 8 MiB; /garbled is not HTTP
import json, os, socket, ssl, sys, threading, time, urllib.parse
from email.parser import BytesParser
from email.policy import HTTP
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

certdir = sys.argv[1]

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a):
        pass
    def reply(self, code, body, ctype="application/json", extra=()):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("X-Test", "yes")
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)
    def handle_any(self):
        u = urllib.parse.urlsplit(self.path)
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        if u.path == "/echo":
            ctype = self.headers.get("Content-Type", "")
            form, parts = None, None
            if ctype.startswith("application/x-www-form-urlencoded"):
                form = urllib.parse.parse_qsl(body.decode("ascii"), keep_blank_values=True)
            if ctype.startswith("multipart/form-data"):
                msg = BytesParser(policy=HTTP).parsebytes(b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + body)
                parts = [[p.get_param("name", header="content-disposition"), p.get_filename(),
                          p.get_payload(decode=True).decode("latin-1")] for p in msg.iter_parts()]
            self.reply(200, json.dumps({
                "method": self.command, "path": u.path, "query": u.query,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("latin-1"), "form": form, "parts": parts}))
        elif u.path.startswith("/status/"):
            code = int(u.path[8:])
            self.reply(code, json.dumps({"error": "status %d" % code}))
        elif u.path == "/redirect":
            self.reply(302, "", extra=[("Location", "/echo")])
        elif u.path == "/loop":
            self.reply(302, "", extra=[("Location", "/loop")])
        elif u.path == "/toplain":
            self.reply(302, "", extra=[("Location", "http://127.0.0.1:%d/echo" % plain_port)])
        elif u.path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.flush()
            time.sleep(30)
        elif u.path == "/huge":
            self.send_response(200)
            self.send_header("Content-Length", str(8 << 20))
            self.end_headers()
            try:
                for _ in range(128):
                    self.wfile.write(b"x" * 65536)
            except OSError:
                pass
        elif u.path == "/garbled":
            self.wfile.write(b"\x00\xffNOT HTTP AT ALL\r\n\r\n")
            self.close_connection = True
        else:
            self.reply(404, "{}")
    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = handle_any

def https_server(cert, key):
    srv = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv

good = https_server(os.path.join(certdir, "server.pem"), os.path.join(certdir, "server.key"))
bad = https_server(os.path.join(certdir, "self.pem"), os.path.join(certdir, "self.key"))
plain = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
plain_port = plain.server_address[1]
threading.Thread(target=plain.serve_forever, daemon=True).start()

proxy_log = os.path.join(certdir, "proxy.log")

def pipe(a, b):
    try:
        while True:
            d = a.recv(65536)
            if not d:
                break
            b.sendall(d)
    except OSError:
        pass
    finally:
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

def proxy_client(c):
    data = b""
    while b"\r\n\r\n" not in data:
        d = c.recv(4096)
        if not d:
            c.close()
            return
        data += d
    line = data.split(b"\r\n")[0].decode()
    with open(proxy_log, "a") as f:
        f.write(line + "\n")
    method, target, _ = line.split(" ", 2)
    if method != "CONNECT":
        c.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
        c.close()
        return
    host, port = target.rsplit(":", 1)
    u = socket.create_connection((host, int(port)))
    c.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    threading.Thread(target=pipe, args=(c, u), daemon=True).start()
    pipe(u, c)

proxy = socket.socket()
proxy.bind(("127.0.0.1", 0))
proxy.listen(16)
def proxy_loop():
    while True:
        c, _ = proxy.accept()
        threading.Thread(target=proxy_client, args=(c,), daemon=True).start()
threading.Thread(target=proxy_loop, daemon=True).start()

print(json.dumps({"https": good.server_address[1], "untrusted": bad.server_address[1], "plain": plain_port,
                  "proxy": proxy.getsockname()[1], "pid": os.getpid()}), flush=True)
while True:
    time.sleep(3600)
