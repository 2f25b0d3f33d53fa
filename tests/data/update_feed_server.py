#!/usr/bin/env python3
"""An HTTPS update server for the updater's tests.

Serves canned answers from a routes file, logs every request it receives
(path and headers, one JSON object per line) and prints "PORT <n>" once it
listens on 127.0.0.1, on a port the system chose.

Route entry: {"status": int, "body": str, "location": str, "truncate": bool}.
"{port}" in a location is replaced by the server's port. A truncated answer
announces more bytes than it sends and then closes the connection.
"""
import argparse
import http.server
import json
import ssl
import sys
import threading


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    with open(args.routes, encoding="utf-8") as f:
        routes = json.load(f)
    log_lock = threading.Lock()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def do_GET(self):
            with log_lock, open(args.log, "a", encoding="utf-8") as log:
                log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
            route = routes.get(self.path) or routes.get(self.path.split("?", 1)[0])
            if route is None:
                route = {"status": 404, "body": "not found"}
            body = route.get("body", "").encode("utf-8")
            self.send_response(route["status"])
            if "location" in route:
                self.send_header("Location", route["location"].replace("{port}", str(port)))
            self.send_header("Content-Type", "application/json")
            if route["status"] == 204:
                self.end_headers()
                return
            if route.get("truncate"):
                self.send_header("Content-Length", str(len(body) + 1000))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)
                self.wfile.flush()
                self.close_connection = True
                return
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

        # The handshake runs in the connection's own thread, so a client
        # that rejects the certificate never stalls the accept loop.
        def finish_request(self, request, client_address):
            try:
                tls = context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
            try:
                super().finish_request(tls, client_address)
            finally:
                tls.close()

        def handle_error(self, request, client_address):
            pass

    server = Server(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
