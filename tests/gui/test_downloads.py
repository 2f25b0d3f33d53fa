"""Downloads in the real app: a file that the page downloads lands in the
Downloads folder, and a second file of the same name lands beside it under
the next free name instead of overwriting the first."""

import glob
import os
import threading
import unittest

from harness import GuiTestCase, wait_for

# The page starts a download each time the test hands it a new number.
POLLING_PAGE = """<!doctype html><title>Notes</title><script>
var started = {};
setInterval(function () {
  fetch('/next').then(function (r) { return r.text(); }).then(function (n) {
    if (n && !started[n]) { started[n] = true; location.href = '/files/report.pdf?n=' + n; }
  });
}, 200);
</script>"""


class DownloadTest(GuiTestCase):
    def setUp(self):
        super().setUp()
        self.next = ""
        self.lock = threading.Lock()
        self.web.page("/", POLLING_PAGE)
        self.web.handler("/next", lambda req: (200, {"Content-Type": "text/plain"}, self.current()))
        self.web.handler("/files/report.pdf", lambda req: (
            200, {"Content-Type": "application/octet-stream",
                  "Content-Disposition": 'attachment; filename="report.pdf"'},
            f"report number {req.query['n'][0]}"))

    def current(self):
        with self.lock:
            return self.next

    def start(self, n):
        with self.lock:
            self.next = str(n)

    def content(self, name):
        path = os.path.join(self.desktop.downloads, name)
        try:
            with open(path) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def test_downloads_land_in_the_downloads_folder_without_overwriting(self):
        self.launch().main_window()
        self.web.wait_request("/next", "the page to start polling")
        self.start(1)
        wait_for(lambda: self.content("report.pdf") == "report number 1", "report.pdf with the first download")
        self.start(2)
        wait_for(lambda: self.content("report (1).pdf") == "report number 2",
                 "the second download under the next free name")
        self.assertEqual(self.content("report.pdf"), "report number 1", "the first file must not be overwritten")
        wait_for(lambda: not glob.glob(os.path.join(self.desktop.downloads, "*.wkdownload")),
                 "no partial download files to remain")
        self.assertEqual(sorted(os.listdir(self.desktop.downloads)), ["report (1).pdf", "report.pdf"])


if __name__ == "__main__":
    unittest.main()
