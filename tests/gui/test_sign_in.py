"""The desktop sign-in hand-back: the scheme registered with the desktop, a
sign-in link at launch, from a later launch and from the desktop's URL
opener claimed once in the main window's page, and a refused claim shown
to the user."""

import glob
import json
import os
import time
import unittest

from harness import APP, APP_ID, GuiTestCase, REPORT_JS, wait_for

CODE = "Zq3-_desktopSignInCode0123456789"
LINK = "sorrelkite-desktop://auth?code=" + CODE
SCHEME_TYPE = "x-scheme-handler/sorrelkite-desktop"

PAGE = "<!doctype html><title>Notes</title><script>" + REPORT_JS + """
window.addEventListener('load', function () { report('loaded', location.pathname); });
</script>"""

# Records what the page passes to its alert, through a synchronous request so
# that it arrives before the dialog blocks the page, then shows the page's own
# alert and records when the user has closed it.
ALERT_PAGE = """<!doctype html><title>Notes</title><script>
function sync(key, value) {
  var x = new XMLHttpRequest();
  x.open('GET', '/report?' + key + '=' + encodeURIComponent(value), false);
  x.send();
}
sync('native-alert', String(window.alert).indexOf('[native code]') >= 0);
var pageAlert = window.alert;
window.alert = function (text) {
  sync('alert', text);
  pageAlert.call(window, text);
  sync('alert-closed', text);
};
window.addEventListener('load', function () { sync('loaded', location.pathname); });
</script>"""


class SignInTest(GuiTestCase):
    def claim_answer(self, status, body):
        def answer(req):
            return status, {"Content-Type": "application/json"}, json.dumps(body)
        self.web.handler("/api/auth/desktop/claim", answer)

    def roots(self):
        return self.web.requested("/", "GET")

    def assert_claimed_once(self, roots_before):
        claims = self.web.wait_request("/api/auth/desktop/claim", "the page to post the sign-in code", method="POST")
        self.assertEqual(json.loads(claims[0].body), {"code": CODE})
        self.assertEqual(claims[0].headers.get("Content-Type"), "application/json")
        wait_for(lambda: len(self.roots()) > roots_before, "the page to load / after a successful claim")
        wait_for(lambda: len(self.web.reports("loaded")) > roots_before, "the reloaded page to finish loading")
        self.assertEqual(len(self.web.requested("/api/auth/desktop/claim")), 1, "the code must be claimed once")

    def test_scheme_is_registered_with_the_desktop(self):
        self.web.page("/", PAGE)
        app = self.launch()
        app.main_window()
        apps = os.path.join(self.desktop.home, ".local/share/applications")
        entries = wait_for(lambda: glob.glob(os.path.join(apps, "*url-handler.desktop")),
                           "the desktop entry of the scheme to be written")
        with open(entries[0]) as f:
            entry = f.read().splitlines()
        self.assertIn("MimeType=" + SCHEME_TYPE + ";", entry)
        self.assertIn('Exec="' + os.path.realpath(app.proc.args[0]) + '" %u', entry)
        default = self.desktop.run(["gio", "mime", SCHEME_TYPE]).stdout
        self.assertIn("Default application for “" + SCHEME_TYPE + "”: " + os.path.basename(entries[0]), default)

    def test_a_later_start_rewrites_only_what_changed(self):
        # Every start registers the scheme before the first page; an entry
        # and a default that already say so are not rewritten (each write is
        # synced to disk), and whatever was changed meanwhile is put right.
        self.web.page("/", PAGE)
        apps = os.path.join(self.desktop.home, ".local/share/applications")
        mimeapps = os.path.join(self.desktop.home, ".config", "mimeapps.list")
        first = self.launch()
        first.main_window()
        entry = wait_for(lambda: glob.glob(os.path.join(apps, "*url-handler.desktop")),
                         "the desktop entry of the scheme to be written")[0]
        with open(entry) as f:
            written = f.read()
        first.stop()
        before = (os.stat(entry).st_ino, os.stat(mimeapps).st_ino)

        second = self.launch()
        second.main_window()
        self.assertEqual((os.stat(entry).st_ino, os.stat(mimeapps).st_ino), before,
                         "an unchanged entry and default must not be written again")
        second.stop()

        with open(entry, "w") as f:
            f.write(written.replace("Name=", "Name=Old "))
        self.desktop.run(["gio", "mime", SCHEME_TYPE, "test-browser.desktop"])
        self.launch().main_window()
        with open(entry) as f:
            self.assertEqual(f.read(), written)
        default = self.desktop.run(["gio", "mime", SCHEME_TYPE]).stdout
        self.assertIn("Default application for “" + SCHEME_TYPE + "”: " + os.path.basename(entry), default)

    def test_an_installed_launcher_of_this_executable_is_made_the_handler(self):
        # As an install tree or a package puts it: the app then adds no
        # handler entry of its own beside it.
        apps = os.path.join(self.desktop.home, ".local/share/applications")
        launcher = APP_ID + ".desktop"
        with open(os.path.join(apps, launcher), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Sorrelkite\n"
                    f'Exec="{os.path.realpath(APP)}" %u\nMimeType={SCHEME_TYPE};\n')
        self.web.page("/", PAGE)
        self.launch().main_window()
        # The scheme is registered while the app is built, before its window.
        default = self.desktop.run(["gio", "mime", SCHEME_TYPE]).stdout
        self.assertIn("Default application for “" + SCHEME_TYPE + "”: " + launcher, default)
        with open(os.path.join(self.desktop.home, ".config", "mimeapps.list")) as f:
            self.assertIn(SCHEME_TYPE + "=" + launcher + ";", f.read().splitlines())
        self.assertEqual(glob.glob(os.path.join(apps, "*url-handler.desktop")), [])

    def test_launch_link_is_claimed_once_the_first_page_has_loaded(self):
        self.web.page("/", PAGE)
        self.claim_answer(200, {})
        self.launch(LINK)
        self.assert_claimed_once(roots_before=1)

    def test_a_failed_load_does_not_spend_the_code(self):
        # The first load of "/" fails (the connection is dropped): WebKit shows
        # its error page under the app's URL, which must not count as a
        # loaded page of the app. The code waits for the reload.
        first = []

        def root(req):
            if not first:
                first.append(req)
                return None
            return 200, {"Content-Type": "text/html; charset=utf-8"}, PAGE
        self.web.handler("/", root)
        self.claim_answer(200, {})
        app = self.launch(LINK)
        wid = app.main_window()
        self.web.wait_request("/", "the first, failing load of the root page")
        # Give a wrongly spent code time to show up as a claim from the error page.
        time.sleep(3)
        self.assertEqual(self.web.requested("/api/auth/desktop/claim"), [],
                         "the code was claimed inside the error page of a failed load")
        self.desktop.activate(wid)
        self.desktop.key("ctrl+r")
        wait_for(lambda: len(self.roots()) >= 2, "the reload of the root page")
        claims = self.web.wait_request("/api/auth/desktop/claim", "the code to be claimed after the reload",
                                       method="POST")
        self.assertEqual(json.loads(claims[0].body), {"code": CODE})
        order = [r.route for r in self.web.requests if r.route in ("/", "/api/auth/desktop/claim")]
        self.assertEqual(order[:3], ["/", "/", "/api/auth/desktop/claim"],
                         "the code must not be claimed before a page of the app has loaded")

    def test_link_from_a_later_launch_brings_the_hidden_window_back_and_is_claimed(self):
        self.later_launch_hands_its_link_over(env=None)

    def test_a_later_launch_without_a_display_hands_its_link_over(self):
        # A link passed from a terminal over ssh, a service or a script: only
        # the running instance needs a display.
        env = {k: v for k, v in self.desktop.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.later_launch_hands_its_link_over(env=env)

    def later_launch_hands_its_link_over(self, env):
        self.web.page("/", PAGE)
        self.claim_answer(200, {})
        app = self.launch()
        wid = app.main_window()
        wait_for(lambda: self.web.reports("loaded"), "the first page to load")
        self.desktop.close_window("Sorrelkite")
        wait_for(lambda: self.desktop.geometry(wid)[2] == "IsUnMapped", "the main window to hide after close")
        self.assertEqual(self.web.requested("/api/auth/desktop/claim"), [])

        second = self.launch(LINK, env=env)
        self.assertEqual(second.wait_exit(), 0, second.output())
        self.assert_claimed_once(roots_before=1)
        wait_for(lambda: self.desktop.geometry(wid)[2] == "IsViewable", "the sign-in link to show the main window")
        self.assertTrue(app.alive())

    def test_link_opened_through_the_desktop_reaches_the_running_app(self):
        self.web.page("/", PAGE)
        self.claim_answer(200, {})
        app = self.launch()
        app.main_window()
        wait_for(lambda: self.web.reports("loaded"), "the first page to load")
        opened = self.desktop.run(["gio", "open", LINK])
        self.assertEqual(opened.returncode, 0, opened.stderr)
        self.assert_claimed_once(roots_before=1)

    def test_refused_claim_shows_the_servers_error_in_the_pages_own_dialog(self):
        error = "登录链接已失效"
        self.web.page("/", ALERT_PAGE)
        self.claim_answer(400, {"error": error})
        app = self.launch(LINK)
        wid = app.main_window()
        self.assertEqual(wait_for(lambda: self.web.reports("native-alert"), "the page to start"), ["true"],
                         "no script may replace the page's alert")
        self.web.wait_request("/api/auth/desktop/claim", "the page to post the sign-in code", method="POST")
        self.assertEqual(wait_for(lambda: self.web.reports("alert"), "the failure to reach the page's alert"), [error])
        # The page's alert is a modal dialog: it stays until the user closes it.
        self.assertEqual(self.web.reports("alert-closed"), [], "the alert returned without waiting for the user")
        self.desktop.activate(wid)
        before_answer = len(self.web.requests)
        self.desktop.key("Return")
        wait_for(lambda: self.web.reports("alert-closed"), "the dialog to close when the user answers it")
        closed_at = next(i for i, r in enumerate(self.web.requests) if "alert-closed" in r.query)
        self.assertGreaterEqual(closed_at, before_answer, "the alert returned before the user answered it")
        self.assertEqual(len(self.roots()), 1, "a refused claim must not reload the page")
        self.assertEqual(len(self.web.requested("/api/auth/desktop/claim")), 1)


if __name__ == "__main__":
    unittest.main()
