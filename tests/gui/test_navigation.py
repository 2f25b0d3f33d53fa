"""The navigation policy in the real app: outside links go to the desktop's
browser and mail client while the window stays, the page's print call opens
the print dialog, and sign-in leaves through the system browser or starts
at the desktop sign-in page. At most one print dialog per window is open at
a time."""

import unittest

from harness import ORIGIN, REPORT_JS, GuiTestCase, wait_for

OTHER = ORIGIN.replace("127.0.0.1", "localhost")
CHALLENGE = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_9"  # 43 characters


def page_that_goes_to(target):
    """A root page that navigates to `target`, then reports whether it is
    still the page in the window."""
    return ("<!doctype html><title>Notes</title><script>" + REPORT_JS + f"""
window.addEventListener('load', function () {{
  setTimeout(function () {{ location.href = {target!r}; }}, 200);
  setTimeout(function () {{ report('stayed', location.href); }}, 1500);
}});
</script>""")


class NavigationTest(GuiTestCase):
    def launch_on(self, target):
        self.web.page("/", page_that_goes_to(target))
        app = self.launch()
        app.main_window()
        return app

    def check_handed_to_the_desktop(self, target):
        self.launch_on(target)
        wait_for(lambda: target in self.desktop.opened_urls(), f"the stand-in to receive {target}")
        wait_for(lambda: self.web.reports("stayed"), "the page to report that it stayed")
        self.assertEqual(self.web.reports("stayed")[-1], ORIGIN + "/")
        self.assertEqual(self.web.requested("/elsewhere"), [], "the window must not load the outside page")

    def test_a_link_to_another_host_goes_to_the_browser_and_the_window_stays(self):
        self.check_handed_to_the_desktop(f"{OTHER}/elsewhere?x=1")

    def test_a_mail_link_goes_to_the_mail_client_and_the_window_stays(self):
        self.check_handed_to_the_desktop("mailto:someone@example.com?subject=Hi")

    def test_print_call_opens_the_print_dialog_and_the_page_stays(self):
        self.web.page("/", "<!doctype html><title>Notes</title><script>" + REPORT_JS + """
window.addEventListener('load', function () {
  report('before', 'print');
  setTimeout(function () { window.print(); report('after', 'print'); }, 200);
});
</script>""")
        app = self.launch()
        main = app.main_window()
        dialog = wait_for(lambda: [w for w in self.desktop.windows(pid=app.pid) if w != main],
                          "the print dialog to open as a window of its own")[0]
        self.assertNotEqual(self.desktop.window_name(dialog), "Sorrelkite")
        wait_for(lambda: self.web.reports("after"), "the page to go on after the print call")
        self.assertEqual(self.web.requested("/__desktop/print"), [], "the print route must never load")
        self.assertEqual(len(self.web.requested("/")), 1, "the page must stay loaded")

    def test_sign_in_without_the_desktop_pair_starts_at_the_desktop_page(self):
        self.web.page("/auth/desktop/start", "<!doctype html><title>Start</title>")
        self.launch_on(f"{ORIGIN}/auth/google?challenge={CHALLENGE}&from=menu")
        self.web.wait_request("/auth/desktop/start", "the window to go to the desktop sign-in start")
        start = self.web.requested("/auth/desktop/start")[0]
        self.assertEqual(start.query, {}, "the refused request's query is not passed on")
        self.assertEqual(self.web.requested("/auth/google"), [])
        self.assertEqual(self.desktop.opened_urls(), [])

    def test_sign_in_with_the_desktop_pair_leaves_for_the_browser(self):
        self.launch_on(f"{ORIGIN}/auth/google?from=menu&challenge={CHALLENGE}&desktop=1#x")
        expected = f"{ORIGIN}/auth/google?desktop=1&challenge={CHALLENGE}"
        wait_for(lambda: expected in self.desktop.opened_urls(), "the stand-in browser to get the sign-in URL")
        wait_for(lambda: self.web.reports("stayed"), "the page to report that it stayed")
        self.assertEqual(self.web.reports("stayed")[-1], ORIGIN + "/")
        self.assertEqual(self.web.requested("/auth/google"), [])
        self.assertEqual(self.web.requested("/auth/desktop/start"), [])


    def test_print_calls_while_the_dialog_is_open_add_no_dialog(self):
        self.web.page("/", "<!doctype html><title>Notes</title><script>" + REPORT_JS + """
window.addEventListener('load', function () {
  var n = 0;
  var timer = setInterval(function () {
    window.print();
    if (++n === 20) {
      clearInterval(timer);
      setTimeout(function () { report('done', n); }, 1500);
    }
  }, 50);
});
</script>""")
        app = self.launch()
        main = app.main_window()
        wait_for(lambda: [w for w in self.desktop.windows(pid=app.pid) if w != main],
                 "the print dialog to open as a window of its own")
        wait_for(lambda: self.web.reports("done"), "the page to make its twenty print calls")
        dialogs = [w for w in self.desktop.windows(pid=app.pid) if w != main]
        self.assertEqual(len(dialogs), 1, "one print dialog at a time")
        self.assertEqual(self.web.requested("/__desktop/print"), [])


if __name__ == "__main__":
    unittest.main()
