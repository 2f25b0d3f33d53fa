"""Page loads as the user sees them: a navigation that never replaces the
page in the main window (a download, a sign-in redirect refused by the
navigation policy, a 204 answer, a response the view cannot display)
leaves that page loaded, so a sign-in link that arrives next is claimed at
once."""

import json
import os
import threading
import unittest

from harness import ORIGIN, REPORT_JS, GuiTestCase, wait_for

CODE = "Zq3-_desktopSignInCode0123456789"
LINK = "sorrelkite-desktop://auth?code=" + CODE
CHALLENGE = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_9"  # 43 characters

# Goes where the test sends it: each answer of /next is handed out once, so
# the page that a successful claim loads does not repeat the detour.
STEERED_PAGE = "<!doctype html><title>Notes</title><script>" + REPORT_JS + """
window.addEventListener('load', function () { report('loaded', location.pathname); });
setInterval(function () {
  fetch('/next').then(function (r) { return r.text(); }).then(function (target) {
    if (target) location.href = target;
  });
}, 200);
</script>"""


class PageLoadTest(GuiTestCase):
    def setUp(self):
        super().setUp()
        self.lock = threading.Lock()
        self.target = ""
        self.web.page("/", STEERED_PAGE)
        self.web.handler("/next", lambda req: (200, {"Content-Type": "text/plain"}, self.take_target()))
        self.web.handler("/api/auth/desktop/claim",
                         lambda req: (200, {"Content-Type": "application/json"}, "{}"))
        self.app = self.launch()
        self.app.main_window()
        wait_for(lambda: self.web.reports("loaded"), "the first page to load")

    def take_target(self):
        with self.lock:
            target, self.target = self.target, ""
            return target

    def go(self, target):
        with self.lock:
            self.target = target

    def downloaded(self, name):
        try:
            with open(os.path.join(self.desktop.downloads, name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def roots(self):
        return len(self.web.requested("/", "GET"))

    def assert_link_claimed_at_once(self, claims_before=0):
        """A sign-in link from a later launch is claimed exactly once in the
        page the window shows, which then loads "/"."""
        roots, loads, start = self.roots(), len(self.web.reports("loaded")), len(self.web.requests)
        second = self.launch(LINK)
        self.assertEqual(second.wait_exit(), 0)
        claims = self.web.wait_request("/api/auth/desktop/claim", "the page to post the sign-in code",
                                       count=claims_before + 1, method="POST")
        self.assertEqual(json.loads(claims[-1].body), {"code": CODE})
        routes = [r.route for r in self.web.requests[start:]]
        self.assertNotIn("/", routes[:routes.index("/api/auth/desktop/claim")],
                         "the code must be claimed in the page the window kept, not after a reload")
        wait_for(lambda: self.roots() > roots, "the page to load / after a successful claim")
        wait_for(lambda: len(self.web.reports("loaded")) > loads, "the reloaded page to finish loading")
        self.assertEqual(len(self.web.requested("/api/auth/desktop/claim")), claims_before + 1,
                         "the code must be claimed once")

    def test_a_download_keeps_the_page_and_a_later_link_is_claimed(self):
        self.web.page("/files/notes.txt", "my notes", content_type="text/plain",
                      headers={"Content-Disposition": 'attachment; filename="notes.txt"'})
        self.go("/files/notes.txt")
        wait_for(lambda: self.downloaded("notes.txt") == b"my notes", "notes.txt in the Downloads folder")
        self.assert_link_claimed_at_once()

    def test_a_redirected_sign_in_start_goes_to_the_browser_and_the_page_stays(self):
        provider = "/auth/google?desktop=1&challenge=" + CHALLENGE
        # The web app answers the desktop sign-in start with an HTTP redirect
        # carrying extra parameters, which the browser must not receive.
        self.web.handler("/auth/desktop/start",
                         lambda req: (302, {"Location": provider + "&from=start#top"}, ""))
        self.go("/auth/google")
        wait_for(lambda: ORIGIN + provider in self.desktop.opened_urls(),
                 "the browser to receive the rebuilt sign-in URL")
        self.assertEqual(self.desktop.opened_urls(), [ORIGIN + provider])
        self.assertEqual(self.web.requested("/auth/google"), [], "the window must not load the provider road")
        self.assertEqual(self.roots(), 1, "the window must stay on its page")
        self.assert_link_claimed_at_once()

    def test_no_content_and_an_undisplayable_response_keep_the_page(self):
        # A type the view cannot display: still nothing to download.
        self.web.page("/nothing", "", status=204, content_type="application/octet-stream")
        self.web.page("/files/data.bin", b"\x00\x01 raw bytes", content_type="application/octet-stream")
        detours = [
            ("a 204 answer", "/nothing", lambda: self.web.wait_request("/nothing", "the 204 request")),
            ("a response the view cannot display", "/files/data.bin",
             lambda: wait_for(lambda: self.downloaded("data.bin") == b"\x00\x01 raw bytes",
                              "data.bin in the Downloads folder")),
        ]
        for claims_before, (what, target, arrived) in enumerate(detours):
            with self.subTest(what):
                self.go(target)
                arrived()
                self.assert_link_claimed_at_once(claims_before)
        self.assertEqual(sorted(os.listdir(self.desktop.downloads)), ["data.bin"],
                         "a 204 answer must not become a download")


if __name__ == "__main__":
    unittest.main()
