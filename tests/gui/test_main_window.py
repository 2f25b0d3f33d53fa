"""The main window: its page, size, print bridge, hide-on-close and the
folding of a second launch into the running instance."""

import unittest

from harness import APP_ID, GuiTestCase, ORIGIN, REPORT_JS, wait_for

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
        icon = self.desktop.run(["xprop", "-id", str(wid), "_NET_WM_ICON"]).stdout
        self.assertIn("Icon (32 x 32)", icon, "the default window icon is the window's icon")
        # What an installed launcher's StartupWMClass matches.
        wm_class = self.desktop.run(["xprop", "-id", str(wid), "WM_CLASS"]).stdout
        self.assertTrue(wm_class.rstrip("\n").endswith(f', "{APP_ID}"'), wm_class)
        # The user cannot make the inner area smaller than 900 by 600.
        self.desktop.run(["xdotool", "windowsize", str(wid), "400", "300"])
        wait_for(lambda: self.desktop.geometry(wid)[:2] != (1280, 820), "the window to take the user's resize")
        width, height, _ = self.desktop.geometry(wid)
        self.assertEqual((width, height), (900, 600))

    def test_print_bridge_only_on_the_app_origin(self):
        # The navigation policy keeps windows on the app origin, so the other
        # origin is an about:blank page (opaque origin) that the page's own
        # pop-up is sent to; the opener, same-origin with it, reads its print.
        self.web.page("/", "<!doctype html><style>html,body,button{margin:0;width:100%;height:100%}</style>"
                      "<button onclick='probe()'>probe</button><script>" + REPORT_JS + """
report('print', String(window.print).indexOf('[native code]') >= 0 ? 'native' : 'bridged');
report('origin', location.origin);
function probe() {
  var w = window.open('/popup');
  setTimeout(function () { w.location = 'about:blank'; }, 500);
  setTimeout(function () {
    report('print', String(w.print).indexOf('[native code]') >= 0 ? 'native' : 'bridged');
    report('origin', w.location.origin);
  }, 1500);
}
</script>""")
        self.web.page("/popup", "<!doctype html><title>Popup</title>")
        app = self.launch()
        wid = app.main_window()
        wait_for(lambda: self.web.reports("print"), "the page to report its print function")
        self.desktop.click(wid)
        wait_for(lambda: len(self.web.reports("print")) >= 2, "both pages to report their print function")
        reports = dict(zip(self.web.reports("origin"), self.web.reports("print")))
        self.assertEqual(reports[ORIGIN], "bridged")
        self.assertEqual(reports["null"], "native")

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
