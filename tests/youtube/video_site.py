"""A stand-in for the video site on 127.0.0.1 over HTTPS, for the search tests.

Usage: video_site.py CERT KEY SCENARIO LOG
Prints the port it listens on, then serves until stopped. SCENARIO is a JSON
file read afresh for every request:
  {"pages": [ANSWER, ...],   answer to the 1st, 2nd, ... /results request
                             for one query; the last one repeats
   "thumbs": {ID: ANSWER}}   answer to /vi/ID/mqdefault.jpg; absent: 404
An ANSWER is an object with any of:
  "status" (default 200), "stall_ms" (wait before answering),
  "file" (body read from a file beside SCENARIO), "text" (body as UTF-8),
  "size" (body of that many bytes), "tail_hex" (bytes appended to the body).
Every request goes to LOG as "> METHOD PATH", one "name: value" line per
header (name lower-cased) and an empty line.
"""

import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    lock = threading.Lock()
    page_requests = {}  # by request path, so each query counts from one

    def log_message(self, *args):
        pass

    def record(self):
        lines = ["> %s %s" % (self.command, self.path)]
        lines += ["%s: %s" % (k.lower(), v) for k, v in self.headers.items()]
        with Handler.lock, open(self.server.log_path, "a") as log:
            log.write("\n".join(lines) + "\n\n")

    def body_of(self, answer, default):
        if "file" in answer:
            folder = os.path.dirname(self.server.scenario_path)
            with open(os.path.join(folder, answer["file"]), "rb") as f:
                body = f.read()
        elif "text" in answer:
            body = answer["text"].encode("utf-8")
        elif "size" in answer:
            body = (default * (answer["size"] // max(1, len(default)) + 1))[: answer["size"]]
        else:
            body = default
        return body + bytes.fromhex(answer.get("tail_hex", ""))

    def do_GET(self):
        self.record()
        with open(self.server.scenario_path) as f:
            scenario = json.load(f)
        if self.path.startswith("/results?"):
            with Handler.lock:
                n = Handler.page_requests.get(self.path, 0) + 1
                Handler.page_requests[self.path] = n
            pages = scenario.get("pages") or [{"status": 404}]
            answer = pages[min(n, len(pages)) - 1]
            default = b"<html></html>"
            kind = "text/html; charset=utf-8"
        elif self.path.startswith("/vi/") and self.path.endswith("/mqdefault.jpg"):
            video = self.path[len("/vi/"): -len("/mqdefault.jpg")]
            answer = scenario.get("thumbs", {}).get(video, {"status": 404})
            default = ("image of %s;" % video).encode()
            kind = "image/jpeg"
        else:
            answer, default, kind = {"status": 404}, b"", "text/plain"
        if answer.get("stall_ms"):
            time.sleep(answer["stall_ms"] / 1000.0)
        body = self.body_of(answer, default)
        self.send_response(answer.get("status", 200))
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except OSError:
            pass


def main():
    cert, key, scenario_path, log_path = sys.argv[1:5]
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.scenario_path = scenario_path
    server.log_path = log_path
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
