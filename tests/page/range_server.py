"""A small web server for the page tests, on a free loopback port in a thread of the test: it
answers range requests (one range, or several as multipart/byteranges, as nginx does) and can
misbehave on purpose, file by file:
  hold[name]     an Event: requests for the file wait until it is set (a slow answer)
  versions[name] byte strings: each request for the file gets the next one (a file being
                 replaced while it is read), the last one from then on
  refuse         names answered 416 (a range beyond the end of a file that shrank)
Every request is noted in `arrived` (its path) when it comes in, and logged as (path, Range
header, status) once it is answered.
"""
import http.server
import os
import re
import threading


class RangeServer:
    def __init__(self, root):
        self.root = root
        self.hold = {}
        self.versions = {}
        self.refuse = set()
        self.log = []
        self.arrived = []
        self.lock = threading.Lock()
        self.answered = threading.Condition(self.lock)
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                server.answer(self)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path=""):
        return f"http://127.0.0.1:{self.port}/{path}"

    def requests_to(self, name):
        with self.lock:
            return [entry for entry in self.log if entry[0].endswith("/" + name)]

    def wait_for(self, predicate, timeout=30):
        with self.answered:
            return self.answered.wait_for(predicate, timeout)

    def body_of(self, path):
        name = os.path.basename(path)
        with self.lock:
            if name in self.versions:
                queue = self.versions[name]
                return queue.pop(0) if len(queue) > 1 else queue[0]
        full = os.path.join(self.root, path.lstrip("/"))
        if not os.path.isfile(full):
            return None
        with open(full, "rb") as f:
            return f.read()

    def answer(self, h):
        path = h.path.split("?")[0]
        asked = h.headers.get("Range")
        name = os.path.basename(path)
        with self.answered:
            self.arrived.append(path)
            self.answered.notify_all()
        if name in self.hold:
            self.hold[name].wait(60)
        body = self.body_of(path)
        status, headers, payload = 200, {}, b""
        ctype = "text/html" if path.endswith(".html") else "application/javascript" if path.endswith(".js") else "text/plain"
        if body is None:
            status, payload = 404, b"not found"
        elif name in self.refuse and asked:
            status, headers = 416, {"Content-Range": f"bytes */{len(body)}"}
        elif asked and asked.startswith("bytes="):
            parts = []
            for r in asked[6:].split(","):
                m = re.fullmatch(r"\s*(\d+)-(\d+)\s*", r)
                if m and int(m[1]) < len(body):
                    parts.append((int(m[1]), min(int(m[2]), len(body) - 1)))
            if not parts:
                status, headers = 416, {"Content-Range": f"bytes */{len(body)}"}
            elif len(parts) == 1:
                a, b = parts[0]
                status, payload = 206, body[a:b + 1]
                headers = {"Content-Range": f"bytes {a}-{b}/{len(body)}"}
            else:
                status = 206
                chunks = []
                for a, b in parts:
                    chunks.append(f"\r\n--SEP\r\nContent-Type: {ctype}\r\nContent-Range: bytes {a}-{b}/{len(body)}\r\n\r\n".encode())
                    chunks.append(body[a:b + 1])
                chunks.append(b"\r\n--SEP--\r\n")
                payload = b"".join(chunks)
                headers = {"Content-Type": "multipart/byteranges; boundary=SEP"}
                ctype = None
        else:
            payload = body
        try:
            h.send_response(status)
            if ctype:
                h.send_header("Content-Type", ctype)
            for k, v in headers.items():
                h.send_header(k, v)
            h.send_header("Content-Length", str(len(payload)))
            h.end_headers()
            h.wfile.write(payload)
        except OSError:
            status = "gone"  # the browser gave up on the request (a lookup cancelled)
        with self.answered:
            self.log.append((path, asked, status))
            self.answered.notify_all()

    def close(self):
        for event in self.hold.values():
            event.set()
        self.httpd.shutdown()
        self.httpd.server_close()
