"""A scripted HTTPS server on 127.0.0.1 for the tests of the HTTPS client.

Usage: https_server.py CERT KEY LOG
Prints the port it listens on, then serves until stopped. Every request
goes to LOG as a line "> METHOD PATH", one line per header "name: value"
(name lower-cased) and an empty line. The path
picks the answer:
  /release/TAG         200, a release JSON whose tag_name is TAG
  /status/CODE         that status, with a release JSON of a newer tag
  /big/N               200 with Content-Length and N bytes (starting with a newer tag)
  /stream/N            200 with N bytes and no Content-Length (ended by close)
  /stall/MS            waits MS milliseconds before answering
  /redirect/URL        302 to URL (the rest of the path, undecoded)
"""

import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

NEWER = b'{"tag_name":"v9.9.9",'


def release(tag):
    return json.dumps({"url": "https://example.invalid/release", "tag_name": tag,
                       "name": "Release " + tag, "draft": False}).encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def record(self):
        lines = ["> %s %s" % (self.command, self.path)]
        lines += ["%s: %s" % (k.lower(), v) for k, v in self.headers.items()]
        with Handler.log_lock, open(self.server.log_path, "a") as log:
            log.write("\n".join(lines) + "\n\n")

    def answer(self, status, body, length=True, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        try:
            self.wfile.write(body)
        except OSError:
            pass

    def do_GET(self):
        self.record()
        parts = self.path.split("/", 2)
        kind = parts[1] if len(parts) > 1 else ""
        arg = parts[2] if len(parts) > 2 else ""
        if kind == "release":
            self.answer(200, release(arg))
        elif kind == "status":
            self.answer(int(arg), release("9.9.9"))
        elif kind in ("big", "stream"):
            n = int(arg)
            body = NEWER + b" " * max(0, n - len(NEWER) - 1) + b"}"
            self.answer(200, body[:n], length=(kind == "big"))
        elif kind == "stall":
            time.sleep(int(arg) / 1000.0)
            self.answer(200, release("9.9.9"))
        elif kind == "redirect":
            self.answer(302, b"", headers=[("Location", arg)])
        else:
            self.answer(404, b"{}")


def main():
    cert, key, log_path = sys.argv[1:4]
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.log_path = log_path
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
