"""Downloads in the real app: a file that the page downloads lands in the
Downloads folder, and a second file of the same name lands beside it under
the next free name instead of overwriting the first; a response the web
view cannot display is downloaded too."""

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

    def test_an_undisplayable_response_lands_in_downloads_without_a_configured_folder(self):
        # No XDG_DOWNLOAD_DIR in the user's folder settings: ~/Downloads, which
        # exists, is still the Downloads folder.
        with open(os.path.join(self.desktop.home, ".config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DESKTOP_DIR="$HOME/Desktop"\n')
        archive = b"PK\x05\x06" + bytes(18)  # an empty zip archive
        self.web.page("/files/notes.zip", archive, content_type="application/zip")
        self.web.page("/", "<!doctype html><title>Notes</title><a href='/files/notes.zip'>notes</a>"
                           "<script>location.href = '/files/notes.zip';</script>")
        self.launch().main_window()

        def content():
            try:
                with open(os.path.join(self.desktop.downloads, "notes.zip"), "rb") as f:
                    return f.read()
            except FileNotFoundError:
                return None
        wait_for(lambda: content() == archive, "notes.zip in the Downloads folder")
        self.assertEqual(os.listdir(self.desktop.downloads), ["notes.zip"])
        self.assertFalse(os.path.exists(os.path.join(self.desktop.home, "notes.zip")))


if __name__ == "__main__":
    unittest.main()
