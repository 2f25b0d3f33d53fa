#!/usr/bin/env python3
"""Benchmark (not a test): start-up time and idle memory of the app against
the bare GTK 4 + WebKitGTK window of bench/bare, both loading the same small
page from a local server.

Build the app with a loopback origin, in a build directory of its own (a
Release build without tests or sanitizers), and the bare window beside it:

  cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DSORRELKITE_TESTS=OFF \\
        -DSORRELKITE_APP_ORIGIN=http://127.0.0.1:17690 \\
        -DSORRELKITE_UPDATE_ENDPOINT=https://127.0.0.1:17691/latest.json
  cmake --build build/bench --target sorrelkite-desktop bare_webview
  bench/startup.py build/bench [--runs N] [--json]

The origin's port is where this script serves the page. The update endpoint
is served here too, over TLS with a certificate that no trust store knows:
the app's silent check parses the system trust store, shakes hands and
gives up at the certificate, as a check against an unreachable feed would,
without waiting on the internet. Another endpoint is used as configured.

Both programs run interleaved (one warm-up each, then N runs each, the
order alternating per round) under Xvfb with a window manager, a private
session bus and a throw-away HOME (tests/gui/harness.py's desktop). For
each run: launch to the page's request, launch to the page's load event
(the page reports it to the server), and 5 s after the load the PSS and
USS (/proc/PID/smaps_rollup) and threads of the whole process tree, the
web and network processes included. Printed as medians [min-max] with the
app's ratio to the bare window, and the app's time over the bare window's
in the same round (steadier on a machine whose load drifts); --json
prints the summary and every run.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "gui"))
from benchlib import cache_value, memory_of, proc_stat, process_tree, serve_http, summary  # noqa: E402
from harness import Desktop  # noqa: E402

IDLE_AFTER_LOAD = 5.0
LOAD_TIMEOUT = 60.0

PAGE = b"""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>start-up benchmark</title></head>
<body><h1>start-up benchmark</h1><p>A small local page.</p>
<script>addEventListener('load', function () { fetch('/loaded', {cache: 'no-store'}); });</script>
</body></html>
"""


class PageServer:
    """Serves the page at "/" and notes when it and the load report arrive."""

    def __init__(self, port):
        self.lock = threading.Lock()
        self.seen = {}
        self.loaded = threading.Event()
        server = self

        def answer(request):
            now = time.monotonic()
            route = urllib.parse.urlsplit(request.path).path
            with server.lock:
                server.seen.setdefault(route, now)
            if route == "/":
                status, body = 200, PAGE
            elif route == "/loaded":
                status, body = 204, b""
            else:
                status, body = 404, b""
            request.send_response(status)
            if body:
                request.send_header("Content-Type", "text/html; charset=utf-8")
            request.send_header("Content-Length", str(len(body)))
            request.send_header("Cache-Control", "no-store")
            request.end_headers()
            request.wfile.write(body)
            if route == "/loaded":
                server.loaded.set()

        self.httpd = serve_http(port, answer)

    def reset(self):
        with self.lock:
            self.seen = {}
        self.loaded.clear()

    def time_of(self, route):
        with self.lock:
            return self.seen.get(route)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class UpdateEndpoint:
    """A TLS listener with an untrusted certificate standing in for the feed.
    Counts handshakes; a client that trusted it would be told "no update"."""

    def __init__(self, port, workdir):
        cert, key = os.path.join(workdir, "endpoint.pem"), os.path.join(workdir, "endpoint.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-days", "2", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert,
                        "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.sock = socket.create_server(("127.0.0.1", port))
        self.lock = threading.Lock()
        self.handshakes = 0
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    def _answer(self, conn):
        with self.lock:
            self.handshakes += 1
        conn.settimeout(10)
        try:
            with self.context.wrap_socket(conn, server_side=True) as tls:
                tls.recv(65536)
                tls.sendall(b"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        except (OSError, ssl.SSLError):
            pass
        finally:
            conn.close()

    def count(self):
        with self.lock:
            return self.handshakes

    def close(self):
        self.sock.close()


# --- the process tree ------------------------------------------------------

def role_of(pid, root):
    if pid == root:
        return "ui"
    try:
        with open(f"/proc/{pid}/comm") as f:
            comm = f.read().strip()
    except OSError:
        return "other"
    if comm.startswith("WebKitWebProc"):
        return "web"
    if comm.startswith("WebKitNetwork"):
        return "network"
    return "other"


def measure_tree(root):
    roles = {}
    for pid in process_tree(root):
        try:
            pss, uss, threads = memory_of(pid)
        except OSError:
            continue
        r = roles.setdefault(role_of(pid, root), {"pss_kib": 0, "uss_kib": 0, "threads": 0, "processes": 0})
        r["pss_kib"] += pss
        r["uss_kib"] += uss
        r["threads"] += threads
        r["processes"] += 1
    total = {k: sum(r[k] for r in roles.values()) for k in ("pss_kib", "uss_kib", "threads", "processes")}
    return total, roles


def stop_tree(proc, tree):
    """Ends the launched program and waits until every process it started
    is gone, so the next run has the machine to itself."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    deadline = time.monotonic() + 10
    for pid, started in tree.items():
        while (proc_stat(pid) or (0, None))[1] == started:
            if time.monotonic() > deadline:
                os.kill(pid, signal.SIGKILL)
                time.sleep(0.1)
                break
            time.sleep(0.05)


# --- runs ------------------------------------------------------------------

def one_run(argv, desktop, server, log_path):
    server.reset()
    with open(log_path, "wb") as log:
        t0 = time.monotonic()
        proc = subprocess.Popen(argv, env=desktop.env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    tree = {}
    try:
        if not server.loaded.wait(LOAD_TIMEOUT):
            with open(log_path, errors="replace") as f:
                raise SystemExit(f"{argv[0]}: no load report within {LOAD_TIMEOUT:.0f}s; output:\n{f.read()}")
        requested, loaded = server.time_of("/"), server.time_of("/loaded")
        time.sleep(max(0.0, loaded + IDLE_AFTER_LOAD - time.monotonic()))
        tree = process_tree(proc.pid)
        total, roles = measure_tree(proc.pid)
    finally:
        tree.update(process_tree(proc.pid))
        stop_tree(proc, tree)
    return {
        "request_ms": (requested - t0) * 1000.0,
        "loaded_ms": (loaded - t0) * 1000.0,
        "pss_mib": total["pss_kib"] / 1024.0,
        "uss_mib": total["uss_kib"] / 1024.0,
        "threads": total["threads"],
        "processes": total["processes"],
        "roles": {k: {"pss_mib": v["pss_kib"] / 1024.0, "uss_mib": v["uss_kib"] / 1024.0,
                      "threads": v["threads"], "processes": v["processes"]} for k, v in roles.items()},
    }


# --- report ----------------------------------------------------------------

ROWS = [
    ("launch -> page request", ("request_ms",), "ms"),
    ("launch -> page loaded", ("loaded_ms",), "ms"),
    ("PSS, whole tree", ("pss_mib",), "MiB"),
    ("  UI process", ("roles", "ui", "pss_mib"), "MiB"),
    ("  web process(es)", ("roles", "web", "pss_mib"), "MiB"),
    ("  network process", ("roles", "network", "pss_mib"), "MiB"),
    ("USS, whole tree", ("uss_mib",), "MiB"),
    ("  UI process", ("roles", "ui", "uss_mib"), "MiB"),
    ("threads, whole tree", ("threads",), ""),
    ("  UI process", ("roles", "ui", "threads"), ""),
    ("processes", ("processes",), ""),
]


def pick(run, path):
    value = run
    for key in path:
        value = value.get(key, {}) if isinstance(value, dict) else {}
    return value if isinstance(value, (int, float)) else 0


def summarise(runs, path):
    return summary([pick(r, path) for r in runs])


def paired_ratios(results, key):
    """The app's time over the bare window's in the same round: steadier
    than the ratio of medians when the machine's load drifts."""
    return [a[key] / b[key] for a, b in zip(results["app"], results["bare"])]


def fmt(s, unit):
    if unit == "ms":
        return f"{s['median']:7.0f} [{s['min']:.0f}-{s['max']:.0f}]"
    if unit == "MiB":
        return f"{s['median']:7.1f} [{s['min']:.1f}-{s['max']:.1f}]"
    return f"{s['median']:7.0f} [{s['min']:.0f}-{s['max']:.0f}]"


def report(results, meta):
    print(f"start-up, {meta['runs']} runs each after one warm-up, interleaved; medians [min-max]")
    print(f"load average before {meta['load_before']}, after {meta['load_after']}; {meta['cpus']} CPUs")
    print(f"{'':26}{'bare window':>24}{'app':>24}{'app vs bare':>14}")
    for label, path, unit in ROWS:
        b, a = summarise(results["bare"], path), summarise(results["app"], path)
        if unit == "ms":
            versus = f"{a['median'] / b['median']:.3f}x" if b["median"] else "-"
        else:
            versus = f"{a['median'] - b['median']:+.1f}" if unit else f"{a['median'] - b['median']:+.0f}"
            versus += f" {unit}" if unit else ""
        name = f"{label} ({unit})" if unit and not label.startswith("  ") else label
        print(f"{name:26}{fmt(b, unit):>24}{fmt(a, unit):>24}{versus:>14}")
    for label, key in (("page request", "request_ms"), ("page loaded", "loaded_ms")):
        paired = summarise(paired_ratios(results, key), ())
        print(f"app/bare per round, launch -> {label}: median {paired['median']:.3f}x "
              f"[{paired['min']:.3f}-{paired['max']:.3f}]")
    print(f"update endpoint {meta['update_endpoint']}: {meta['update_handshakes']} TLS handshake(s) "
          f"during {meta['runs'] + 1} app launches")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", help="build directory with the app (loopback origin) and bare_webview")
    parser.add_argument("--runs", type=int, default=9, help="measured runs of each program (at least 7)")
    parser.add_argument("--json", action="store_true", help="print every run and the summary as JSON")
    args = parser.parse_args()
    if args.runs < 7:
        parser.error("--runs must be at least 7")
    build = os.path.abspath(args.build)
    app = os.path.join(build, "bundle", "bin", "sorrelkite-desktop")
    bare = os.path.join(build, "bench", "bare_webview")
    for path in (app, bare):
        if not os.access(path, os.X_OK):
            raise SystemExit(f"{path} is missing: build the sorrelkite-desktop and bare_webview targets")
    origin = cache_value(build, "SORRELKITE_APP_ORIGIN") or ""
    parts = urllib.parse.urlsplit(origin)
    if parts.scheme != "http" or parts.hostname != "127.0.0.1" or not parts.port:
        raise SystemExit(f"{build} is built for the origin {origin!r}; configure it with "
                         "-DSORRELKITE_APP_ORIGIN=http://127.0.0.1:PORT")
    endpoint = cache_value(build, "SORRELKITE_UPDATE_ENDPOINT") or ""
    ep = urllib.parse.urlsplit(endpoint)

    work = tempfile.mkdtemp(prefix="sk-startup-bench-")
    desktop = server = updates = None
    try:
        server = PageServer(parts.port)
        if ep.scheme == "https" and ep.hostname == "127.0.0.1" and ep.port:
            updates = UpdateEndpoint(ep.port, work)
        desktop = Desktop()
        programs = {"bare": [bare, origin + "/"], "app": [app]}
        load_before = list(os.getloadavg())
        for kind in ("bare", "app"):
            one_run(programs[kind], desktop, server, os.path.join(work, kind + ".log"))
        results = {"bare": [], "app": []}
        for i in range(args.runs):
            for kind in (("bare", "app") if i % 2 == 0 else ("app", "bare")):
                results[kind].append(one_run(programs[kind], desktop, server, os.path.join(work, kind + ".log")))
        meta = {
            "runs": args.runs,
            "cpus": os.cpu_count(),
            "load_before": load_before,
            "load_after": list(os.getloadavg()),
            "update_endpoint": endpoint if updates else endpoint + " (not local)",
            "update_handshakes": updates.count() if updates else None,
        }
        if args.json:
            summary = {kind: {label.strip() + (f" ({unit})" if unit else ""): summarise(results[kind], path)
                              for label, path, unit in ROWS if not label.startswith("  ")}
                       for kind in results}
            for kind in results:
                for role in ("ui", "web", "network"):
                    summary[kind][f"{role} PSS (MiB)"] = summarise(results[kind], ("roles", role, "pss_mib"))
                    summary[kind][f"{role} threads"] = summarise(results[kind], ("roles", role, "threads"))
            ratios = {
                "loaded": summary["app"]["launch -> page loaded (ms)"]["median"]
                / summary["bare"]["launch -> page loaded (ms)"]["median"],
                "request": summary["app"]["launch -> page request (ms)"]["median"]
                / summary["bare"]["launch -> page request (ms)"]["median"],
                "loaded_per_round": summarise(paired_ratios(results, "loaded_ms"), ()),
                "request_per_round": summarise(paired_ratios(results, "request_ms"), ()),
                "pss_delta_mib": summary["app"]["PSS, whole tree (MiB)"]["median"]
                - summary["bare"]["PSS, whole tree (MiB)"]["median"],
            }
            json.dump({"meta": meta, "summary": summary, "app_vs_bare": ratios, "runs": results}, sys.stdout,
                      indent=1)
            print()
        else:
            report(results, meta)
    finally:
        if desktop:
            desktop.close()
        if server:
            server.close()
        if updates:
            updates.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
