#!/usr/bin/env python3
"""The HTTPS update server of the update tests and the update benchmark.

Serves the files of a directory: a request for /a/b answers with the bytes
of ROOT/a/b. Beside a file, optional control files change the answer:
  NAME.status    the status to send (for example 204, 302, 404 or 500);
  NAME.location  a Location header; "{port}" in it becomes the server's port;
  NAME.truncate  announce the full length but send only half, then close;
  NAME.silent    read the request and never answer, until the client leaves;
  NAME.endless   answer 200 without a length and send bytes without end;
  NAME.length    announce this Content-Length instead of the real one;
  NAME.drip      announce a length, then send one byte every few seconds;
  NAME.trickle   answer 200 without a length and send a slow but steady
                 body (about 128 bytes a second) without end.
Every request is logged (path and headers; one JSON object per line).
With --closed-log, every connection is logged there once it has ended, as
{"paths": [...]} with the paths asked on it: a client that closes it after
the answer has read the answer by then.
With --protocol-log, the server offers HTTP/2 ("h2") before HTTP/1.1 in
the TLS handshake (ALPN), as servers on the internet do, and logs the
protocol each connection settled on ("h2", "http/1.1", or "" for none) there,
one per line, once the handshake is done. It speaks HTTP/1.1 only, so a
client that picks h2 gets no answer.
Prints "PORT <n>" once it listens on 127.0.0.1 (port 0: the system picks).
Files may be changed between requests: each request reads them afresh.
"""
import argparse
import errno
import http.server
import json
import os
import ssl
import sys
import threading
import time


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--closed-log")
    parser.add_argument("--protocol-log")
    args = parser.parse_args()

    root = os.path.realpath(args.root)
    log_lock = threading.Lock()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    if args.protocol_log:
        context.set_alpn_protocols(["h2", "http/1.1"])

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def setup(self):
            super().setup()
            self.paths = []

        def do_GET(self):
            self.paths.append(self.path)
            with log_lock, open(args.log, "a", encoding="utf-8") as log:
                log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
            route = self.path.split("?", 1)[0]
            target = os.path.realpath(os.path.join(root, route.lstrip("/")))
            if not target.startswith(root + os.sep):
                target = None
            if target and self.misbehave(target):
                self.close_connection = True
                return
            body = read(target) if target else None
            status_text = read(target + ".status") if target else None
            status = int(status_text) if status_text else (200 if body is not None else 404)
            location = read(target + ".location") if target else None
            body = body or b""
            self.send_response(status)
            if location is not None:
                self.send_header("Location", location.decode("utf-8").replace("{port}", str(port)))
            if status == 204 or status == 304:
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_header("Content-Type", "application/octet-stream")
            announced = read(target + ".length") if target else None
            self.send_header("Content-Length", announced.decode("ascii").strip() if announced else str(len(body)))
            if target and os.path.exists(target + ".truncate"):
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
                return
            self.end_headers()
            chunk = 1 << 20
            for start in range(0, len(body), chunk):
                self.wfile.write(body[start:start + chunk])

        def misbehave(self, target):
            """The broken servers; True when one of them answered."""
            try:
                if os.path.exists(target + ".silent"):
                    while self.connection.recv(1024):
                        pass
                elif os.path.exists(target + ".endless"):
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Connection", "close")
                    self.end_headers()
                    block = b"x" * 65536
                    while True:
                        self.wfile.write(block)
                elif os.path.exists(target + ".drip"):
                    self.send_response(200)
                    self.send_header("Content-Length", "100000")
                    self.end_headers()
                    while True:
                        self.wfile.write(b"x")
                        self.wfile.flush()
                        time.sleep(3)
                elif os.path.exists(target + ".trickle"):
                    self.send_response(200)
                    self.send_header("Connection", "close")
                    self.end_headers()
                    while True:
                        self.wfile.write(b" " * 64)
                        self.wfile.flush()
                        time.sleep(0.5)
                else:
                    return False
            except (OSError, ValueError):
                pass
            return True

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True
        allow_reuse_address = True

        # The handshake runs in the connection's thread, so a client that
        # rejects the certificate never stalls the accept loop.
        def finish_request(self, request, client_address):
            try:
                tls = context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
            if args.protocol_log:
                with log_lock, open(args.protocol_log, "a", encoding="utf-8") as log:
                    log.write((tls.selected_alpn_protocol() or "") + "\n")
            try:
                handler = self.RequestHandlerClass(tls, client_address, self)
            finally:
                tls.close()
            if args.closed_log:
                with log_lock, open(args.closed_log, "a", encoding="utf-8") as log:
                    log.write(json.dumps({"paths": handler.paths}) + "\n")

        def handle_error(self, request, client_address):
            pass

    # A fixed port can be held for a moment by a socket of another test;
    # wait a bounded time for it rather than fail the whole test module.
    deadline = time.monotonic() + 15
    while True:
        try:
            server = Server(("127.0.0.1", args.port), Handler)
            break
        except OSError as error:
            if error.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                raise
            time.sleep(0.25)
    port = server.server_address[1]
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
