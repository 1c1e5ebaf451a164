#!/usr/bin/env python3
"""A test HTTP server on 127.0.0.1 only, started and stopped by the tests.

    loopback_http.py serve DOCROOT    serves files below DOCROOT
    loopback_http.py silent           accepts connections and never answers

Prints the port it listens on as its first line. In serve mode every request
line (path and query) is appended to DOCROOT/requests.log, and:
  /status/NNN/...   answers status NNN with a small HTML page
  /cut/NAME         sends NAME with a Content-Length 1000 bytes too large
  /nolength/NAME    sends NAME without a Content-Length
  /endless          sends "x" without a Content-Length until the client goes
                    (at most 1 GiB)
  /drip/N/...       declares a Content-Length of N bytes (none for 0) and
                    sends one "x" a second until the client goes
  ...?file=NAME     serves DOCROOT/NAME (the query names the file)
  anything else     serves the file at the path (404 when there is none)
"""
import os
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from loopback_watch import watch_parent


def serve(root):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            with open(os.path.join(root, "requests.log"), "a") as log:
                log.write(self.path + "\n")
            parts = urllib.parse.urlsplit(self.path)
            path = urllib.parse.unquote(parts.path)
            query = urllib.parse.parse_qs(parts.query)
            if path.startswith("/status/"):
                code = int(path.split("/")[2])
                body = b"<html><body><h1>Error</h1></body></html>"
                self.send_response(code)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            if path == "/endless":
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Connection", "close")
                self.end_headers()
                chunk = b"x" * 65536
                try:
                    for _ in range(16384):
                        self.wfile.write(chunk)
                except (BrokenPipeError, ConnectionResetError):
                    pass
                self.close_connection = True
                return
            if path.startswith("/drip/"):
                declared = int(path.split("/")[2])
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                if declared:
                    self.send_header("Content-Length", str(declared))
                self.send_header("Connection", "close")
                self.end_headers()
                try:
                    for _ in range(declared or 1 << 30):
                        self.wfile.write(b"x")
                        self.wfile.flush()
                        time.sleep(1)
                except (BrokenPipeError, ConnectionResetError):
                    pass
                self.close_connection = True
                return
            mode = ""
            for prefix in ("/cut/", "/nolength/"):
                if path.startswith(prefix):
                    mode, path = prefix, "/" + path[len(prefix):]
            name = query["file"][0] if "file" in query else path.lstrip("/")
            full = os.path.realpath(os.path.join(root, name))
            if not full.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(full):
                self.send_error(404)
                return
            with open(full, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if mode == "/cut/":
                self.send_header("Content-Length", str(len(body) + 1000))
            elif mode != "/nolength/":
                self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            self.close_connection = True

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


def silent():
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    sock.listen(16)
    print(sock.getsockname()[1], flush=True)
    held = []
    while True:
        conn, _ = sock.accept()
        held.append(conn)  # kept open, never answered


if __name__ == "__main__":
    watch_parent()
    if sys.argv[1] == "serve":
        serve(sys.argv[2])
    else:
        silent()
