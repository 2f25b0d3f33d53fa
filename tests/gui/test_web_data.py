"""The web application's data outlives the app: cookies (the signed-in
session), localStorage and IndexedDB set in one run are there in the next,
after Ctrl+Q and after the process is killed; session cookies are not; the
directories that hold them are the user's alone, and where none can be made
the app runs and keeps nothing."""

import os
import signal
import sqlite3
import stat
import unittest

from harness import APP_ID, GuiTestCase, REPORT_JS, wait_for

SIGN_IN_COOKIE = "sid=signed-in; Max-Age=3600; Path=/; HttpOnly"

# Stores a script cookie, a localStorage item and an IndexedDB record, and
# has the server set a session cookie on the way.
WRITE_PAGE = "<!doctype html><title>Notes</title><script>" + REPORT_JS + """
document.cookie = 'pref=dark; Max-Age=3600; Path=/';
localStorage.setItem('note', 'kept');
fetch('/session').then(function () {
  var open = indexedDB.open('notes', 1);
  open.onupgradeneeded = function () { open.result.createObjectStore('drafts'); };
  open.onsuccess = function () {
    var tx = open.result.transaction('drafts', 'readwrite');
    tx.objectStore('drafts').put('draft text', 'first');
    tx.oncomplete = function () { report('stored', document.cookie); };
  };
});
</script>"""

# Reads them back; a button filling the page opens a secondary window.
READ_PAGE = ("<!doctype html><title>Notes</title><style>html,body,button{margin:0;width:100%;height:100%}</style>"
             "<button onclick=\"window.open('/popup')\">open</button><script>" + REPORT_JS + """
var db = indexedDB.open('notes', 1);
db.onupgradeneeded = function () { db.result.createObjectStore('drafts'); };
db.onsuccess = function () {
  var get = db.result.transaction('drafts').objectStore('drafts').get('first');
  get.onsuccess = function () {
    report('read', JSON.stringify([document.cookie, localStorage.getItem('note'), get.result || null]));
  };
};
</script>""")


def cookie_names(request):
    header = request.headers.get("Cookie", "")
    return sorted(part.split("=", 1)[0].strip() for part in header.split(";") if part.strip())


class WebDataTest(GuiTestCase):
    def setUp(self):
        super().setUp()
        self.data_dir = os.path.join(self.desktop.env["XDG_DATA_HOME"], APP_ID)
        self.cache_dir = os.path.join(self.desktop.env["XDG_CACHE_HOME"], APP_ID)
        self.web.page("/", WRITE_PAGE, headers={"Set-Cookie": SIGN_IN_COOKIE})
        self.web.page("/session", "", content_type="text/plain", headers={"Set-Cookie": "tmp=session; Path=/"})
        self.web.page("/popup", "<!doctype html><title>Popup</title>")

    def mode(self, path):
        return stat.S_IMODE(os.stat(path).st_mode)

    def stored_cookies(self):
        """Names of the cookies in the app's cookie database, as on disk now."""
        try:
            with sqlite3.connect(f"file:{self.data_dir}/cookies.sqlite?mode=ro", uri=True, timeout=1) as db:
                return sorted(row[0] for row in db.execute("SELECT name FROM moz_cookies"))
        except sqlite3.Error:
            return []

    def restart_and_read(self):
        """Starts the app again with the reading page; its first request
        and what the page read."""
        before = len(self.web.requested("/"))
        self.web.page("/", READ_PAGE)
        app = self.launch()
        main = app.main_window()
        first = self.web.wait_request("/", "the restarted app to request the root page", count=before + 1)[before]
        read = wait_for(lambda: self.web.reports("read"), "the restarted page to read its data")[0]
        return app, main, first, read

    def test_cookies_and_site_data_survive_quit_and_session_cookies_do_not(self):
        app = self.launch()
        main = app.main_window()
        wait_for(lambda: self.web.reports("stored"), "the page to store its data")
        for path in (self.data_dir, self.cache_dir):
            self.assertEqual(self.mode(path), 0o700, f"{path} must be the user's alone")
        self.desktop.activate(main)
        self.desktop.key("ctrl+q")
        self.assertEqual(app.wait_exit(), 0)

        again, main, first, read = self.restart_and_read()
        self.assertEqual(cookie_names(first), ["pref", "sid"], "the first request must carry the kept cookies")
        self.assertEqual(read, '["pref=dark","kept","draft text"]')

        # A secondary window shares the session.
        self.desktop.click(main)
        popup = self.web.wait_request("/popup", "the secondary window to request its page")[0]
        self.assertEqual(cookie_names(popup), ["pref", "sid"])

    def test_cookies_are_on_disk_before_the_app_ends(self):
        # Left looser by someone else: tightened before anything is stored.
        os.makedirs(self.data_dir, mode=0o755)
        os.makedirs(self.cache_dir, mode=0o777)
        os.chmod(self.cache_dir, 0o777)
        app = self.launch()
        app.main_window()
        wait_for(lambda: {"pref", "sid"} <= set(self.stored_cookies()), "the cookies to be written to the database")
        for path in (self.data_dir, self.cache_dir):
            self.assertEqual(self.mode(path), 0o700, f"{path} must be the user's alone")
        app.proc.send_signal(signal.SIGKILL)
        app.wait_exit()

        _, _, first, _ = self.restart_and_read()
        self.assertEqual(cookie_names(first), ["pref", "sid"])

    def test_without_a_private_directory_the_app_runs_and_keeps_nothing(self):
        os.makedirs(os.path.dirname(self.data_dir), exist_ok=True)
        with open(self.data_dir, "w") as f:
            f.write("not a directory")
        app = self.launch()
        app.main_window()
        wait_for(lambda: self.web.reports("stored"), "the page to load and store its data")
        self.assertIn(f"web data will not be kept: cannot open the directory {self.data_dir}", app.output())
        with open(self.data_dir) as f:
            self.assertEqual(f.read(), "not a directory")


if __name__ == "__main__":
    unittest.main()
