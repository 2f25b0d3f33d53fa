"""GUI test harness: runs the real application under Xvfb with a window
manager, a private session bus and a temporary HOME, against a local web
server that plays the web application.

Every wait is bounded and fails with a message saying what did not happen.
"""

import errno
import http.server
import json
import os
import shutil
import signal
import socketserver
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

APP = os.environ.get("SORRELKITE_TEST_APP", "")
APP_ID = os.environ.get("SORRELKITE_TEST_APP_ID", "example.sorrelkite.desktop")
ORIGIN = os.environ.get("SORRELKITE_TEST_ORIGIN", "http://127.0.0.1:17613")
PORT = urllib.parse.urlsplit(ORIGIN).port
DEFAULT_TIMEOUT = float(os.environ.get("SORRELKITE_GUI_TIMEOUT", "30"))


def wait_for(condition, what, timeout=DEFAULT_TIMEOUT, interval=0.1):
    """Polls `condition` until it returns a truthy value; fails naming `what`."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f}s waiting for {what}")
        time.sleep(interval)


class Request:
    def __init__(self, method, path, headers, body):
        self.method = method
        self.path = path
        self.headers = headers
        self.body = body

    @property
    def route(self):
        return urllib.parse.urlsplit(self.path).path

    @property
    def query(self):
        return urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)


class WebApp:
    """A small web server standing in for the web application. Tests add
    routes; every request is recorded."""

    def __init__(self, port):
        self.routes = {}
        self.requests = []
        self.lock = threading.Lock()
        webapp = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _handle(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                req = Request(self.command, self.path, dict(self.headers), body)
                with webapp.lock:
                    webapp.requests.append(req)
                    route = webapp.routes.get(req.route)
                if route is None:
                    status, headers, payload = 404, {"Content-Type": "text/plain"}, b"not found"
                else:
                    answer = route(req)
                    if answer is None:
                        # The route drops the connection: the client's load fails.
                        self.close_connection = True
                        return
                    status, headers, payload = answer
                if isinstance(payload, str):
                    payload = payload.encode("utf-8")
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(payload)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(payload)

            do_GET = _handle
            do_POST = _handle

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        # The port is fixed (the test build's origin names it); another
        # test's socket may hold it for a moment.
        deadline = time.monotonic() + 15
        while True:
            try:
                self.server = Server(("127.0.0.1", port), Handler)
                break
            except OSError as error:
                if error.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                    raise AssertionError(f"port {port} of the test origin stays in use: {error}") from error
                time.sleep(0.25)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def page(self, route, html, status=200, content_type="text/html; charset=utf-8", headers=None):
        extra = dict(headers or {})
        extra.setdefault("Content-Type", content_type)
        self.routes[route] = lambda req: (status, extra, html)

    def handler(self, route, fn):
        self.routes[route] = fn

    def requested(self, route, method=None):
        with self.lock:
            return [r for r in self.requests if r.route == route and (method is None or r.method == method)]

    def wait_request(self, route, what=None, count=1, method=None, timeout=DEFAULT_TIMEOUT):
        return wait_for(lambda: len(self.requested(route, method)) >= count and self.requested(route, method),
                        what or f"{count} request(s) for {route}", timeout)

    def reports(self, key):
        """Values that pages sent to /report?key=value."""
        out = []
        for r in self.requested("/report"):
            out.extend(r.query.get(key, []))
        return out

    def close(self):
        self.server.shutdown()
        self.server.server_close()


REPORT_JS = """
function report(key, value) {
  var i = new Image();
  i.src = '/report?' + encodeURIComponent(key) + '=' + encodeURIComponent(value) + '&t=' + Math.random();
}
"""


class Desktop:
    """Xvfb, openbox, a private session bus and a temporary HOME."""

    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="sk-gui-")
        self.home = os.path.join(self.tmp.name, "home")
        self.downloads = os.path.join(self.home, "Downloads")
        self.opened_log = os.path.join(self.tmp.name, "opened-urls.log")
        self.procs = []
        self._make_home()
        self.env = self._base_env()
        self._start_x()
        self._start_bus()
        self._start_wm()

    def _make_home(self):
        for d in ("Downloads", ".config", ".local/share/applications", ".cache", "Desktop"):
            os.makedirs(os.path.join(self.home, d), exist_ok=True)
        with open(os.path.join(self.home, ".config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\nXDG_DESKTOP_DIR="$HOME/Desktop"\n')
        # A stand-in browser and mail client that records what it is given.
        browser = os.path.join(self.tmp.name, "record-url")
        with open(browser, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened_log}"\n')
        os.chmod(browser, 0o755)
        apps = os.path.join(self.home, ".local/share/applications")
        with open(os.path.join(apps, "test-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test Browser\n"
                    f"Exec={browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
                    "x-scheme-handler/mailto;\nNoDisplay=true\n")
        with open(os.path.join(self.home, ".config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n"
                    "x-scheme-handler/http=test-browser.desktop\n"
                    "x-scheme-handler/https=test-browser.desktop\n"
                    "x-scheme-handler/mailto=test-browser.desktop\n")

    def _base_env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("DBUS_", "XDG_", "WAYLAND", "DISPLAY"))}
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": self._runtime_dir(),
            "GTK_A11Y": "none",
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=0",
            "UBSAN_OPTIONS": "print_stacktrace=1",
        })
        return env

    def _runtime_dir(self):
        d = os.path.join(self.tmp.name, "runtime")
        os.makedirs(d, mode=0o700, exist_ok=True)
        return d

    def _spawn(self, argv, env=None, **kw):
        p = subprocess.Popen(argv, env=self.env if env is None else env, stdin=subprocess.DEVNULL, **kw)
        self.procs.append(p)
        return p

    def _start_x(self):
        r, w = os.pipe()
        p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                             pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number

    def _start_bus(self):
        p = self._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        address = p.stdout.readline().strip()
        p.stdout.close()
        if not address:
            raise AssertionError("the private session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_wm(self):
        self._spawn(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self.run(["wmctrl", "-m"]).returncode == 0, "the window manager to start", timeout=DEFAULT_TIMEOUT)

    def run(self, argv, timeout=30, **kw):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=timeout, **kw)

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.tmp.cleanup()

    # --- windows -------------------------------------------------------

    def windows(self, name=None, visible_only=True, pid=None):
        argv = ["xdotool", "search", "--all"]
        if visible_only:
            argv.append("--onlyvisible")
        if pid is not None:
            argv += ["--pid", str(pid)]
        argv += ["--name", name if name is not None else "."]
        out = self.run(argv).stdout.split()
        return [int(w) for w in out]

    def window_name(self, wid):
        return self.run(["xdotool", "getwindowname", str(wid)]).stdout.rstrip("\n")

    def geometry(self, wid):
        out = self.run(["xwininfo", "-id", str(wid)]).stdout
        vals = {}
        for line in out.splitlines():
            line = line.strip()
            if ":" in line:
                k, v = line.split(":", 1)
                vals[k.strip()] = v.strip()
        return int(vals.get("Width", 0)), int(vals.get("Height", 0)), vals.get("Map State", "")

    def origin(self, wid):
        """The window's upper-left corner on the screen."""
        out = self.run(["xwininfo", "-id", str(wid)]).stdout
        vals = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
        return int(vals["Absolute upper-left X"]), int(vals["Absolute upper-left Y"])

    def activate(self, wid):
        self.run(["xdotool", "windowactivate", "--sync", str(wid)])

    def click(self, wid, x=None, y=None):
        """Activates the window and clicks at (x, y) inside it, its centre by
        default. The pointer first goes to the window's corner, so it always
        moves to where it clicks (--sync waits for each move)."""
        width, height, _ = self.geometry(wid)
        x = width // 2 if x is None else x
        y = height // 2 if y is None else y
        self.activate(wid)
        self.run(["xdotool", "mousemove", "--window", str(wid), "--sync", "1", "1",
                  "mousemove", "--window", str(wid), "--sync", str(x), str(y), "click", "1"])

    def key(self, *keys):
        self.run(["xdotool", "key", "--clearmodifiers", *keys])

    def close_window(self, title):
        self.run(["wmctrl", "-c", title])

    def opened_urls(self):
        try:
            with open(self.opened_log) as f:
                return [l.rstrip("\n") for l in f if l.strip()]
        except FileNotFoundError:
            return []

    def screenshot(self, path):
        self.run(["import", "-window", "root", path])


class App:
    """One run of the application's executable."""

    def __init__(self, desktop, args=(), app=None, env=None):
        self.desktop = desktop
        self.log = tempfile.NamedTemporaryFile(prefix="sk-app-", suffix=".log", delete=False)
        self.proc = desktop._spawn([app or APP, *args], env=env, stdout=self.log, stderr=subprocess.STDOUT)

    @property
    def pid(self):
        return self.proc.pid

    def output(self):
        if not os.path.exists(self.log.name):
            return "(stopped by the test)"
        with open(self.log.name, errors="replace") as f:
            return f.read()

    def alive(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the app did not exit within {timeout:.0f}s; output:\n{self.output()}")

    def main_window(self, timeout=DEFAULT_TIMEOUT):
        return wait_for(lambda: (self.desktop.windows("^Sorrelkite$", pid=self.pid) or [None])[0],
                        "the main window titled Sorrelkite to appear", timeout)

    def stop(self):
        if self.alive():
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        # A test may stop an app itself before the cleanup does.
        if os.path.exists(self.log.name):
            os.unlink(self.log.name)


class GuiTestCase(unittest.TestCase):
    """Each test gets a fresh desktop and web application; `self.web` serves
    the app origin."""

    def setUp(self):
        if not APP or not os.path.exists(APP):
            self.fail("SORRELKITE_TEST_APP must name the GUI test build of the app")
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.web = WebApp(PORT)
        self.addCleanup(self.web.close)
        self.apps = []

    def launch(self, *args, app=None, env=None):
        """`env` replaces the desktop's environment for this launch."""
        a = App(self.desktop, args, app=app, env=env)
        self.apps.append(a)
        self.addCleanup(a.stop)
        return a

    def tearDown(self):
        # Keep the app's output in the failure report: the test's failure is
        # already on the result when tearDown runs.
        result = getattr(getattr(self, "_outcome", None), "result", None)
        failed = [t for t, _ in getattr(result, "errors", []) + getattr(result, "failures", [])]
        # A failed subTest is recorded against its own object, which names
        # the test it belongs to.
        if any(getattr(t, "test_case", t) is self for t in failed):
            for a in self.apps:
                print(f"--- app output (pid {a.pid}) ---\n{a.output()}")
