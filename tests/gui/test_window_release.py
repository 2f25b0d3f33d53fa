"""A closed secondary window gives back its GTK window and web view: the GUI
test build reports each finalised one on standard error ("trellis-test:
finalised web view page-0"). Pop-ups are closed by the window manager and
by the menu's close item; the main window's view stays."""

import re
import unittest

from harness import REPORT_JS, GuiTestCase, wait_for

# Every click opens the next pop-up, titled "Popup N".
OPENER = ("<!doctype html><title>Notes</title><style>html,body,button{margin:0;width:100%;height:100%}</style>"
          "<button onclick=\"window.open('/popup?n=' + (++window.opened), '_blank')\">open</button>"
          "<script>window.opened = 0;</script>")
POPUP = ("<!doctype html><title>Popup</title><p>pop-up</p><script>" + REPORT_JS + """
var n = new URLSearchParams(location.search).get('n');
document.title = 'Popup ' + n;
report('popup', n);
</script>""")


class WindowReleaseTest(GuiTestCase):
    def finalised(self, app):
        return re.findall(r"^trellis-test: finalised (.+)$", app.output(), re.M)

    def wait_finalised(self, app, what):
        try:
            wait_for(lambda: what in self.finalised(app), f"the {what} to be finalised")
        except AssertionError as e:
            raise AssertionError(f"{e}; finalised so far: {self.finalised(app)}") from None

    def open_popup(self, app, main, n):
        self.desktop.click(main)
        wait_for(lambda: str(n) in self.web.reports("popup"), f"pop-up {n} to load")
        return wait_for(lambda: next((w for w in self.desktop.windows(pid=app.pid)
                                      if self.desktop.window_name(w) == f"Popup {n}"), None),
                        f"the window of pop-up {n}")

    def test_a_closed_pop_up_finalises_its_window_and_web_view(self):
        self.web.page("/", OPENER)
        self.web.page("/popup", POPUP)
        app = self.launch()
        main = app.main_window()
        self.web.wait_request("/", "the root page to load")

        first = self.open_popup(app, main, 1)
        second = self.open_popup(app, main, 2)
        self.assertEqual(self.finalised(app), [], "nothing is finalised while its window is open")

        # Closed by the window manager, as the user's close button does.
        self.desktop.close_window("Popup 1")
        wait_for(lambda: first not in self.desktop.windows(pid=app.pid), "pop-up 1 to close")
        self.wait_finalised(app, "web view page-0")
        self.wait_finalised(app, "window page-0")

        # Closed through the menu's close item (Ctrl+W) in the active pop-up.
        self.desktop.activate(second)
        self.desktop.key("ctrl+w")
        wait_for(lambda: second not in self.desktop.windows(pid=app.pid), "pop-up 2 to close")
        self.wait_finalised(app, "web view page-1")
        self.wait_finalised(app, "window page-1")

        # The main window is untouched and still opens windows.
        self.assertEqual(sorted(self.finalised(app)),
                         ["web view page-0", "web view page-1", "window page-0", "window page-1"])
        self.open_popup(app, main, 3)
        self.assertTrue(app.alive())


if __name__ == "__main__":
    unittest.main()
