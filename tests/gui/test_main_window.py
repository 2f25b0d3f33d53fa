"""The main window: its page, size, print bridge, hide-on-close and the
folding of a second launch into the running instance."""

import unittest

from harness import ORIGIN, REPORT_JS, GuiTestCase, wait_for

PRINT_PROBE = "<script>" + REPORT_JS + """
report('print', String(window.print).indexOf('[native code]') >= 0 ? 'native' : 'bridged');
report('origin', location.origin);
</script>"""


class MainWindowTest(GuiTestCase):
    def test_window_loads_the_root_page_with_title_and_size(self):
        self.web.page("/", "<!doctype html><title>Notes</title><p>notes</p>")
        app = self.launch()
        wid = app.main_window()
        self.web.wait_request("/", "the app to request the root page")
        width, height, _ = self.desktop.geometry(wid)
        self.assertEqual((width, height), (1280, 820))
        self.assertEqual(self.desktop.window_name(wid), "Sorrelkite")

    def test_print_bridge_only_on_the_app_origin(self):
        other = ORIGIN.replace("127.0.0.1", "localhost")
        self.web.page("/", "<!doctype html>" + PRINT_PROBE +
                      f"<script>setTimeout(function(){{ location.href = '{other}/other'; }}, 300);</script>")
        self.web.page("/other", "<!doctype html>" + PRINT_PROBE)
        self.launch()
        wait_for(lambda: len(self.web.reports("print")) >= 2, "both pages to report their print function")
        reports = dict(zip(self.web.reports("origin"), self.web.reports("print")))
        self.assertEqual(reports[ORIGIN], "bridged")
        self.assertEqual(reports[other], "native")

    def test_close_hides_and_second_launch_shows_again(self):
        self.web.page("/", "<!doctype html><title>Notes</title>")
        app = self.launch()
        wid = app.main_window()
        self.desktop.close_window("Sorrelkite")
        wait_for(lambda: self.desktop.geometry(wid)[2] == "IsUnMapped", "the main window to hide after close")
        self.assertTrue(app.alive(), "closing the main window must not end the app")

        second = self.launch("--some-argument", "sorrelkite-desktop://auth?code=ignored")
        self.assertEqual(second.wait_exit(), 0)
        wait_for(lambda: self.desktop.geometry(wid)[2] == "IsViewable", "the second launch to show the main window")
        self.assertTrue(app.alive())
        self.assertEqual(len(self.web.requested("/")), 1, "a second launch must not reload the page")


if __name__ == "__main__":
    unittest.main()
