#!/usr/bin/env python3
"""Benchmark (not a test): what a day's use leaves behind. The app opens and
closes N pop-ups of its page in secondary windows, then its main window
navigates M times; the bare GTK 4 + WebKitGTK window of bench/bare does the
same. Reported: the growth of the PSS (/proc/PID/smaps_rollup) of each
program's own process and of its web process(es), from the first page to
the end of each phase.

Build a Release app (no tests, no sanitizers) whose origin is on loopback,
and the bare window beside it (the same build serves bench/startup.py):

  cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DSORRELKITE_TESTS=OFF \\
        -DSORRELKITE_APP_ORIGIN=http://127.0.0.1:17690 \\
        -DSORRELKITE_UPDATE_ENDPOINT=https://127.0.0.1:17691/latest.json
  cmake --build build/bench --target sorrelkite-desktop bare_webview
  bench/soak.py build/bench [--windows 50] [--navigations 100] [--json]

This script serves the page at the build's origin. Each pop-up is opened by
a real click (XTest) on the main window's page, which calls window.open,
waits for its page to load and is closed by the window manager, as the
user's close button does. Both programs run under Xvfb with a window
manager, a private session bus and a throw-away HOME (the GUI tests'
desktop, tests/gui/harness.py). Goal: no more growth than the bare window
(within 5 MiB after 50 windows).
"""
import argparse
import json
import os
import subprocess
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "gui"))
from benchlib import cache_value, memory_of, process_tree, serve_http  # noqa: E402
from harness import Desktop, wait_for  # noqa: E402

SETTLE = 3.0  # seconds of quiet before each measurement
TIMEOUT = 60.0

# Left half: opens the next pop-up. Right half: starts the navigation chain.
MAIN_PAGE = """<!doctype html><meta charset="utf-8"><title>soak</title>
<style>html,body{margin:0;height:100%}button{width:50%;height:100%;float:left}</style>
<button onclick="window.open('/popup?n=' + (++window.opened), '_blank', 'width=400,height=300')">pop-up</button>
<button onclick="location.href = '/nav?i=1'">navigate</button>
<script>window.opened = 0; fetch('/loaded?main=1', {cache: 'no-store'});</script>
"""

# A page with some weight: text, a table and a drawn canvas.
POPUP_PAGE = """<!doctype html><meta charset="utf-8"><title>pop-up</title>
<h1>pop-up</h1><canvas id="c" width="900" height="500"></canvas>
<table>""" + "".join(f"<tr><td>row {i}</td><td>{'lorem ipsum ' * 8}</td></tr>" for i in range(200)) + """</table>
<script>
var g = document.getElementById('c').getContext('2d');
for (var i = 0; i < 400; i++) { g.fillStyle = 'hsl(' + i + ',70%,50%)'; g.fillRect(i * 2, i, 120, 80); }
fetch('/loaded?popup=' + new URLSearchParams(location.search).get('n'), {cache: 'no-store'});
</script>
"""

NAV_PAGE = """<!doctype html><meta charset="utf-8"><title>nav {i}</title><p>{text}</p>
<script>fetch('/loaded?nav={i}', {{cache: 'no-store'}}).then(function () {{ location.href = '{next}'; }});</script>
"""


class Server:
    """Serves the pages and records what the pages report as loaded."""

    def __init__(self, port, navigations):
        self.loaded = []
        self.lock = threading.Lock()
        server = self

        def answer(request):
            url = urllib.parse.urlsplit(request.path)
            query = urllib.parse.parse_qs(url.query)
            if url.path == "/":
                body = MAIN_PAGE
            elif url.path == "/popup":
                body = POPUP_PAGE
            elif url.path == "/nav":
                i = int(query.get("i", ["1"])[0])
                nxt = "/" if i >= navigations else f"/nav?i={i + 1}"
                body = NAV_PAGE.format(i=i, next=nxt, text="navigation " * 50)
            elif url.path == "/loaded":
                with server.lock:
                    server.loaded.extend(f"{k}={v[0]}" for k, v in query.items())
                body = ""
            else:
                request.send_error(404)
                return
            payload = body.encode()
            request.send_response(200)
            request.send_header("Content-Type", "text/html; charset=utf-8")
            request.send_header("Content-Length", str(len(payload)))
            request.send_header("Cache-Control", "no-store")
            request.end_headers()
            request.wfile.write(payload)

        self.httpd = serve_http(port, answer)

    def count(self, key):
        with self.lock:
            return sum(1 for entry in self.loaded if entry.startswith(key + "="))

    def has(self, entry):
        with self.lock:
            return entry in self.loaded

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def measure(pid):
    """PSS in MiB of the process itself and of its web processes."""
    web = 0
    for child in process_tree(pid):
        if child == pid:
            continue
        try:
            with open(f"/proc/{child}/comm") as f:
                comm = f.read().strip()
            if comm.startswith("WebKitWebProces"):
                web += memory_of(child)[0]
        except OSError:
            pass  # gone meanwhile
    return {"process": memory_of(pid)[0] / 1024, "web": web / 1024}


def shown_windows(desktop, pid):
    """The process's shown windows, titled or not (the bare pop-ups have no title)."""
    out = desktop.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--class", "."]).stdout
    return [int(w) for w in out.split()]


def soak(name, argv, port, windows, navigations, every):
    desktop = Desktop()
    server = Server(port, navigations)
    proc = None
    try:
        proc = subprocess.Popen(argv, env=desktop.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        wait_for(lambda: server.count("main") >= 1, f"{name}: the main page to load", TIMEOUT)
        main = wait_for(lambda: (shown_windows(desktop, proc.pid) or [None])[0], f"{name}: its main window", TIMEOUT)
        width, height, _ = desktop.geometry(main)

        def click(x):
            desktop.click(main, x, height // 2)

        def settle_and_measure():
            time.sleep(SETTLE)
            return measure(proc.pid)

        points = [{"windows": 0, "navigations": 0, **settle_and_measure()}]
        while server.count("popup") < windows:
            opened = server.count("popup")
            # A click that the loaded desktop loses is made again.
            for _ in range(3):
                click(width // 4)
                try:
                    wait_for(lambda: server.count("popup") > opened, "", 10)
                    break
                except AssertionError:
                    pass
            else:
                raise AssertionError(f"{name}: no pop-up opened after 3 clicks ({opened} so far)")
            wait_for(lambda: len(shown_windows(desktop, proc.pid)) > 1, f"{name}: the pop-up's window", TIMEOUT)
            for popup in shown_windows(desktop, proc.pid):
                if popup != main:
                    desktop.run(["wmctrl", "-i", "-c", hex(popup)])
            wait_for(lambda: shown_windows(desktop, proc.pid) == [main], f"{name}: the pop-ups to close", TIMEOUT)
            n = server.count("popup")
            if n // every > opened // every or n >= windows:
                points.append({"windows": n, "navigations": 0, **settle_and_measure()})
        if navigations:
            click(3 * width // 4)
            wait_for(lambda: server.count("main") >= 2, f"{name}: {navigations} navigations and back", TIMEOUT * 5)
            points.append({"windows": points[-1]["windows"], "navigations": navigations, **settle_and_measure()})
        return points
    finally:
        if proc and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        server.close()
        desktop.close()


def report(results, windows, navigations):
    print(f"PSS growth in MiB from the first page: after {windows} pop-ups opened and closed, "
          f"then after {navigations} main-window navigations")
    print(f"{'':22}{'start':>9}{'pop-ups':>10}{'navigations':>13}")
    for name, points in results.items():
        start = points[0]
        after_popups = next(p for p in reversed(points) if p["navigations"] == 0)
        end = points[-1]
        for part in ("process", "web"):
            print(f"{name + ' ' + part:22}{start[part]:9.1f}{after_popups[part] - start[part]:+10.1f}"
                  f"{end[part] - after_popups[part]:+13.1f}")
    print("per checkpoint (windows: process/web MiB):")
    for name, points in results.items():
        print(f"  {name}: " + ", ".join(f"{p['windows']}{'+nav' if p['navigations'] else ''}: "
                                         f"{p['process']:.0f}/{p['web']:.0f}" for p in points))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", help="the Release build directory (see above)")
    parser.add_argument("--windows", type=int, default=50)
    parser.add_argument("--navigations", type=int, default=100)
    parser.add_argument("--every", type=int, default=10, help="measure after every this many windows")
    parser.add_argument("--json", action="store_true", help="print every measurement as JSON")
    args = parser.parse_args()

    origin = cache_value(args.build, "SORRELKITE_APP_ORIGIN") or ""
    parts = urllib.parse.urlsplit(origin)
    if parts.scheme != "http" or parts.hostname != "127.0.0.1" or not parts.port:
        raise SystemExit(f"the build's origin {origin} is not http://127.0.0.1:PORT")
    programs = {
        "app": [os.path.join(args.build, "bundle", "bin", "sorrelkite-desktop")],
        "bare": [os.path.join(args.build, "bench", "bare_webview"), origin + "/"],
    }
    for argv in programs.values():
        if not os.access(argv[0], os.X_OK):
            raise SystemExit(f"{argv[0]} is missing: build it first (see --help)")

    results = {name: soak(name, argv, parts.port, args.windows, args.navigations, args.every)
               for name, argv in programs.items()}
    if args.json:
        print(json.dumps(results, indent=2))
    else:
        report(results, args.windows, args.navigations)


if __name__ == "__main__":
    main()
