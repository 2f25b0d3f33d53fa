"""Secondary windows in the real app: a click that opens a window on the
app origin gets a window of 980 by 760 that carries the print bridge, takes
its page's title and keeps the navigation policy; a window for another host
goes to the browser instead."""

import unittest

from harness import ORIGIN, REPORT_JS, GuiTestCase, wait_for

OTHER = ORIGIN.replace("127.0.0.1", "localhost")


def opener_page(target, features="left=120,top=90,width=300,height=100"):
    """A root page filled by one button that opens `target` when clicked."""
    return ("<!doctype html><title>Notes</title><style>html,body,button{margin:0;width:100%;height:100%}</style>"
            f"<button onclick=\"report('opened', String(window.open({target!r}, '_blank', {features!r}) !== null))\">"
            "open</button><script>" + REPORT_JS + "</script>")


class SecondaryWindowTest(GuiTestCase):
    def named(self, app, title):
        """The app's window with exactly this title (xdotool matches name OR pid)."""
        return next((w for w in self.desktop.windows(pid=app.pid) if self.desktop.window_name(w) == title), None)

    def test_a_window_on_the_app_origin_opens_with_its_page(self):
        self.web.page("/", opener_page("/popup"))
        self.web.page("/popup", "<!doctype html><title>Popup page</title><script>" + REPORT_JS + """
report('popup-print', String(window.print).indexOf('[native code]') >= 0 ? 'native' : 'bridged');
setTimeout(function () { location.href = '""" + OTHER + """/from-popup'; }, 300);
</script>""")
        app = self.launch()
        main = app.main_window()
        self.web.wait_request("/", "the root page to load")
        self.desktop.click(main)
        popup = wait_for(lambda: self.named(app, "Popup page"), "a secondary window titled after its page")
        width, height, _ = self.desktop.geometry(popup)
        self.assertEqual((width, height), (980, 760), "the requested size is never used")
        wait_for(lambda: self.web.reports("popup-print"), "the popup page to report its print function")
        self.assertEqual(self.web.reports("popup-print"), ["bridged"], "the popup carries the print bridge")
        # The popup's own navigation policy hands another host to the browser.
        wait_for(lambda: f"{OTHER}/from-popup" in self.desktop.opened_urls(),
                 "the popup's outside link to reach the stand-in browser")
        self.assertEqual(self.web.requested("/from-popup"), [])
        self.assertEqual(len(self.web.requested("/popup")), 1)
        # The requested position, where the window manager honours a move.
        x, y = self.desktop.origin(popup)
        self.assertLessEqual(abs(x - 120), 40, f"popup at {x},{y}")
        self.assertLessEqual(abs(y - 90), 40, f"popup at {x},{y}")

    def test_a_window_for_another_host_goes_to_the_browser(self):
        target = f"{OTHER}/outside?x=1"
        self.web.page("/", opener_page(target))
        app = self.launch()
        main = app.main_window()
        self.web.wait_request("/", "the root page to load")
        self.desktop.click(main)
        wait_for(lambda: target in self.desktop.opened_urls(), "the stand-in browser to get the window's URL")
        wait_for(lambda: self.web.reports("opened"), "the page to report the window-open result")
        self.assertEqual(self.web.reports("opened"), ["false"], "no window opens for another host")
        self.assertEqual(self.desktop.windows(pid=app.pid), [main])
        self.assertEqual(self.web.requested("/outside"), [])


if __name__ == "__main__":
    unittest.main()
