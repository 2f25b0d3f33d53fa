"""Signed updates end to end: a build of 0.13.1 installed into a temporary
install directory checks a local HTTPS update site at start-up, offers
0.13.2, and on acceptance replaces itself in place and restarts as the one
running instance; a refusal changes nothing; a feed without a newer
version shows nothing."""

import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import unittest

from harness import APP_ID, GuiTestCase, REPORT_JS, wait_for

BUILD = os.environ.get("SORRELKITE_BUILD_DIR", "")
KEYS = os.path.join(BUILD, "update-test-keys")
SITE_PORT = 17614
FEED = "/downloads/desktop/latest.json"
PACKAGE = "/downloads/desktop/sorrelkite-0.13.2.tar.gz"
SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "update_server.py")
OFFER_TITLE = "有可用的更新"
OTHER_TITLES = ("检查更新", "已是最新版本")


class UpdateSite:
    """The local update site: tests/data/update_server.py on the port
    the GUI test builds' feed URL names, with the build's certificate."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="sk-update-site-")
        self.root = os.path.join(self.dir.name, "site")
        self.log = os.path.join(self.dir.name, "requests.log")
        self.closed_log = os.path.join(self.dir.name, "closed.log")
        os.makedirs(self.root)
        self.proc = subprocess.Popen(
            [sys.executable, SERVER, "--cert", os.path.join(KEYS, "server.pem"), "--key",
             os.path.join(KEYS, "server.key"), "--root", self.root, "--log", self.log, "--closed-log",
             self.closed_log, "--port", str(SITE_PORT)],
            stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            raise AssertionError("the update site did not start")

    def misbehave(self, path, how, value="1"):
        """Makes `path` one of update_server.py's broken servers: "silent",
        "endless", "drip", "trickle", or "length" with the announced length;
        a plain answer again with how=None."""
        target = os.path.join(self.root, path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if not os.path.exists(target):
            open(target, "wb").close()
        for kind in ("silent", "endless", "drip", "trickle", "length"):
            try:
                os.unlink(f"{target}.{kind}")
            except FileNotFoundError:
                pass
        for kind in ("status", "location"):
            try:
                os.unlink(f"{target}.{kind}")
            except FileNotFoundError:
                pass
        if how:
            with open(f"{target}.{how}", "w") as f:
                f.write(value)

    def redirect_loop(self, path):
        """`path` redirects to itself."""
        self.misbehave(path, None)
        target = os.path.join(self.root, path.lstrip("/"))
        with open(target + ".status", "w") as f:
            f.write("302")
        with open(target + ".location", "w") as f:
            f.write(f"https://127.0.0.1:{{port}}{path}")

    def put(self, path, data, status=None):
        target = os.path.join(self.root, path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
        if status is not None:
            with open(target + ".status", "w") as f:
                f.write(str(status))

    def requests(self, path=None):
        try:
            with open(self.log, encoding="utf-8") as f:
                paths = [json.loads(line)["path"] for line in f if line.strip()]
        except FileNotFoundError:
            return []
        return [p for p in paths if path is None or p.split("?", 1)[0] == path]

    def closed(self, path):
        """How many ended connections asked for `path`: the client had its
        answer on each of them."""
        try:
            with open(self.closed_log, encoding="utf-8") as f:
                ended = [json.loads(line)["paths"] for line in f if line.strip()]
        except FileNotFoundError:
            return 0
        return sum(1 for paths in ended if any(p.split("?", 1)[0] == path for p in paths))

    def url(self, path):
        return f"https://127.0.0.1:{SITE_PORT}{path}"

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.dir.cleanup()


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class UpdatesTest(GuiTestCase):
    def setUp(self):
        super().setUp()
        if not os.path.isdir(os.path.join(BUILD, "test-bundle-next")):
            self.fail("SORRELKITE_BUILD_DIR must name a build directory with test-bundle-next")
        self.site = UpdateSite()
        self.addCleanup(self.site.close)
        self.web.page("/", "<!doctype html><title>Notes</title><p>notes</p>")
        # The installed 0.13.1: a copy of the GUI test build.
        self.install = os.path.join(self.desktop.tmp.name, "opt", "sorrelkite")
        shutil.copytree(os.path.join(BUILD, "test-bundle"), self.install, symlinks=True)
        self.executable = os.path.join(self.install, "bin", "sorrelkite-desktop")
        self.old_binary = file_bytes(self.executable)
        self.new_binary = file_bytes(os.path.join(BUILD, "test-bundle-next", "bin", "sorrelkite-desktop"))
        self.assertNotEqual(self.old_binary, self.new_binary)
        self.extra_pids = []
        self.addCleanup(self._stop_extra)

    def _stop_extra(self):
        for pid in self.extra_pids:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass

    def serve_release(self, version):
        """Packs, signs and serves test-bundle-next as `version`."""
        work = os.path.join(self.site.dir.name, "package")
        os.makedirs(work, exist_ok=True)
        package = os.path.join(work, "sorrelkite.tar.gz")
        with tarfile.open(package, "w:gz") as tar:
            tar.add(os.path.join(BUILD, "test-bundle-next"), arcname=f"sorrelkite-{version}")
        subprocess.run(["minisign", "-S", "-s", os.path.join(KEYS, "minisign.key"), "-m", package,
                        "-x", package + ".minisig", "-t", "test package"], check=True,
                       stdout=subprocess.DEVNULL)
        signature = base64.b64encode(file_bytes(package + ".minisig")).decode("ascii")
        self.site.put(PACKAGE, file_bytes(package))
        self.site.put(FEED, json.dumps({
            "version": version, "notes": "test release", "pub_date": "2026-12-01T10:00:00Z",
            "platforms": {"linux-x86_64-app": {"url": self.site.url(PACKAGE), "signature": signature}}}))

    def titled(self, title):
        # By name alone: xdotool's name and pid conditions are alternatives.
        return [w for w in self.desktop.windows(f"^{title}$") if self.desktop.window_name(w) == title]

    def dialog(self, title):
        return wait_for(lambda: (self.titled(title) or [None])[0], f"the dialog titled {title}")

    def focus_dialog(self, title, dialog):
        """Brings the dialog to the front; the main window, mapped later
        than the dialog at start-up, may take the focus back."""
        def focused():
            self.desktop.activate(dialog)
            active = self.desktop.run(["xdotool", "getactivewindow"]).stdout.strip()
            return active and self.desktop.window_name(active) == title
        wait_for(focused, f"the dialog {title} to have the focus")

    def activate_action(self, name, parameter):
        r = self.desktop.run(["gdbus", "call", "--session", "--dest", APP_ID, "--object-path",
                              "/" + APP_ID.replace(".", "/"), "--method", "org.gtk.Actions.Activate", name,
                              f"[<{parameter}>]", "{}"])
        self.assertEqual(r.returncode, 0, r.stderr)

    def feed_requests_from(self, version):
        return [p for p in self.site.requests(FEED) if p.endswith(f"current={version}")]

    def installed_tree(self):
        out = {}
        for base, _, files in os.walk(self.install):
            for name in files:
                path = os.path.join(base, name)
                out[os.path.relpath(path, self.install)] = file_bytes(path)
        return out

    def test_accepted_offer_replaces_the_installation_and_restarts_into_it(self):
        # Signed in with 0.13.1 (a start without an offer): still signed in after the update.
        self.serve_release("0.13.1")
        self.web.page("/", "<!doctype html><title>Notes</title><script>" + REPORT_JS + "report('loaded', 1);</script>",
                      headers={"Set-Cookie": "sid=signed-in; Max-Age=3600; Path=/; HttpOnly"})
        signed_in = self.launch(app=self.executable)
        wait_for(lambda: self.web.reports("loaded"), "the signed-in page to load")
        signed_in.proc.terminate()
        signed_in.wait_exit()

        self.serve_release("0.13.2")
        old = self.launch(app=self.executable)
        dialog = self.dialog(OFFER_TITLE)
        self.assertTrue(self.feed_requests_from("0.13.1"), "the feed was not asked with the current version")
        old.main_window()
        self.focus_dialog(OFFER_TITLE, dialog)
        self.desktop.key("Return")

        self.assertEqual(old.wait_exit(), 0, "the old version must end with status 0")
        loads_before = len(self.web.requested("/"))
        wait_for(lambda: self.feed_requests_from("0.13.2"), "the restarted 0.13.2 to check the feed")
        self.assertEqual(file_bytes(self.executable), self.new_binary, "the install directory was not replaced")
        windows = wait_for(lambda: self.titled("Sorrelkite"), "the restarted main window")
        pids = {int(self.desktop.run(["xdotool", "getwindowpid", str(w)]).stdout.strip()) for w in windows}
        self.extra_pids.extend(pids)
        self.assertEqual(len(pids), 1, "exactly one instance must run")
        new_pid = pids.pop()
        self.assertNotEqual(new_pid, old.pid)
        self.assertEqual(os.readlink(f"/proc/{new_pid}/exe"), self.executable)
        first = self.web.wait_request("/", "the new version's first page", count=loads_before + 1)[loads_before]
        self.assertIn("sid=signed-in", first.headers.get("Cookie", ""), "the update must keep the user signed in")
        leftovers = [n for n in os.listdir(os.path.dirname(self.install)) if n != "sorrelkite"]
        self.assertEqual(leftovers, [], "temporary directories were left beside the install directory")

        # The restarted process is the running instance: a further launch
        # hands itself over to it and ends.
        again = self.launch(app=self.executable)
        self.assertEqual(again.wait_exit(), 0)
        self.assertTrue(os.path.exists(f"/proc/{new_pid}"), "the restarted instance must keep running")

    def test_refused_offer_changes_nothing(self):
        self.serve_release("0.13.2")
        before = self.installed_tree()
        app = self.launch(app=self.executable)
        dialog = self.dialog(OFFER_TITLE)
        app.main_window()
        self.focus_dialog(OFFER_TITLE, dialog)
        # Focus moves from the default button to "稍后".
        self.desktop.key("Tab")
        self.desktop.key("Return")
        wait_for(lambda: not self.titled(OFFER_TITLE), "the offer to close")
        # A second launch goes through the running instance's main loop;
        # after it, an installation started by the answer would have asked
        # for the package long since.
        second = self.launch(app=self.executable)
        self.assertEqual(second.wait_exit(), 0)
        self.assertTrue(app.alive(), "refusing must not end the app")
        # A check asked for afterwards runs on the same worker queue behind
        # an installation the answer would have started, and offers again.
        asked = len(self.site.requests(FEED))
        self.activate_action("menu-command", "'check-update'")
        wait_for(lambda: len(self.site.requests(FEED)) > asked, "the requested check to ask the feed")
        self.dialog(OFFER_TITLE)
        self.assertEqual(self.site.requests(PACKAGE), [], "a refused offer must not download")
        self.assertEqual(self.installed_tree(), before)
        self.assertTrue(self.titled("Sorrelkite"), "the main window must stay")

    def test_silent_check_without_a_newer_version_shows_nothing(self):
        for name, prepare in (("same version", lambda: self.serve_release("0.13.1")),
                              ("204", lambda: self.site.put(FEED, "", status=204))):
            with self.subTest(name):
                prepare()
                asked = len(self.site.requests(FEED))
                app = self.launch(app=self.executable)
                app.main_window()
                wait_for(lambda: len(self.site.requests(FEED)) > asked, "the silent check to ask the feed")
                wait_for(lambda: self.site.closed(FEED) > asked, "the silent check to read the feed's answer")
                second = self.launch(app=self.executable)
                self.assertEqual(second.wait_exit(), 0)
                for title in (OFFER_TITLE, *OTHER_TITLES):
                    self.assertEqual(self.titled(title), [], f"{name}: a dialog {title} appeared")
                self.assertEqual(self.site.requests(PACKAGE), [])
                app.proc.terminate()
                app.proc.wait(10)

    # Broken feeds and package servers: each ends in the mode's dialog, the
    # install directory stays byte for byte as it was, and the app keeps
    # answering. LIMIT: the test builds' connect and stall limits.
    LIMIT = float(os.environ.get("SORRELKITE_TEST_UPDATE_LIMIT_SECONDS", "10"))

    def requested_check(self, what):
        """A "检查更新…" command that must end in the "检查更新" dialog, which
        is then closed."""
        self.activate_action("menu-command", "'check-update'")
        dialog = wait_for(lambda: (self.titled("检查更新") or [None])[0], f"the failure dialog for {what}",
                          timeout=self.LIMIT * 3 + 30)
        self.focus_dialog("检查更新", dialog)
        self.desktop.key("Return")
        wait_for(lambda: not self.titled("检查更新"), f"the failure dialog for {what} to close")

    def assert_responsive(self, app, wid):
        self.desktop.close_window("Sorrelkite")
        wait_for(lambda: self.desktop.geometry(wid)[2] == "IsUnMapped", "the main window to hide")
        second = self.launch(app=self.executable)
        self.assertEqual(second.wait_exit(), 0)
        wait_for(lambda: self.desktop.geometry(wid)[2] == "IsViewable", "a second launch to show the main window")
        self.assertTrue(app.alive())

    def test_broken_feeds_end_in_the_check_failed_dialog(self):
        before = self.installed_tree()
        self.site.put(FEED, "")
        self.site.misbehave(FEED, "silent")
        app = self.launch(app=self.executable)
        wid = app.main_window()
        fixtures = (("a feed that never answers", lambda: self.site.misbehave(FEED, "silent")),
                    ("a feed without end", lambda: self.site.misbehave(FEED, "endless")),
                    ("a huge Content-Length", lambda: self.site.misbehave(FEED, "length", "100000000000")),
                    ("a byte every few seconds", lambda: self.site.misbehave(FEED, "drip")),
                    ("a redirect loop", lambda: self.site.redirect_loop(FEED)))
        for what, prepare in fixtures:
            with self.subTest(what):
                prepare()
                self.requested_check(what)
                self.assertEqual(self.installed_tree(), before)
                self.assertEqual(self.titled(OFFER_TITLE), [])
        self.assertEqual(self.site.requests(PACKAGE), [])
        self.assert_responsive(app, wid)

    def test_broken_package_servers_end_in_the_update_failed_dialog(self):
        self.serve_release("0.13.2")
        before = self.installed_tree()
        app = self.launch(app=self.executable)
        wid = app.main_window()
        fixtures = (("a huge Content-Length", "length", "100000000000"),
                    ("a byte every few seconds", "drip", "1"),
                    ("a package server that never answers", "silent", "1"))
        for index, (what, how, value) in enumerate(fixtures):
            with self.subTest(what):
                self.site.misbehave(PACKAGE, how, value)
                if index > 0:
                    self.activate_action("menu-command", "'check-update'")
                dialog = self.dialog(OFFER_TITLE)
                self.focus_dialog(OFFER_TITLE, dialog)
                self.desktop.key("Return")
                failed = wait_for(lambda: (self.titled("检查更新") or [None])[0], f"the failed update dialog for {what}",
                                  timeout=self.LIMIT * 3 + 30)
                self.assertTrue(app.alive(), "a broken package server must not end the app")
                self.assertEqual(self.installed_tree(), before)
                self.focus_dialog("检查更新", failed)
                self.desktop.key("Return")
                wait_for(lambda: not self.titled("检查更新"), "the failure dialog to close")
        leftovers = [n for n in os.listdir(os.path.dirname(self.install)) if n != "sorrelkite"]
        self.assertEqual(leftovers, [], "temporary directories were left beside the install directory")
        self.assert_responsive(app, wid)

    def test_checks_held_by_the_network_never_keep_a_second_launch_waiting(self):
        """The silent check and three "检查更新…" commands, all held by a feed
        that keeps sending a little without end (no limit ends them), fill
        what was once the whole worker pool; a second launch still brings
        the hidden main window back."""
        self.site.put(FEED, "")
        self.site.misbehave(FEED, "trickle")
        app = self.launch(app=self.executable)
        wid = app.main_window()
        wait_for(lambda: len(self.site.requests(FEED)) >= 1, "the silent check to ask the feed")
        for _ in range(3):
            self.activate_action("menu-command", "'check-update'")
        wait_for(lambda: len(self.site.requests(FEED)) >= 4, "four checks to ask the feed")
        self.assert_responsive(app, wid)
        self.assertEqual(self.site.closed(FEED), 0, "the checks were to be still held")
        for title in (OFFER_TITLE, *OTHER_TITLES):
            self.assertEqual(self.titled(title), [], f"a dialog {title} appeared")


if __name__ == "__main__":
    unittest.main()
