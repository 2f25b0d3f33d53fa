"""The navigation policy in the real app: outside links go to the desktop's
browser and mail client while the window stays, the page's print call opens
the print dialog, and sign-in leaves through the system browser or starts
at the desktop sign-in page. At most one print dialog per window is open at
a time. A redirect to a data: URL never puts page-made content in the
window."""

import unittest
import urllib.parse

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

    def test_a_redirect_to_a_data_url_leaves_the_window_on_its_page(self):
        # The made-up page says so if it ever loads: its image asks the test
        # server by absolute URL.
        made_up = ("<!doctype html><title>Session expired</title><form><input type=password></form>"
                   f"<img src='{ORIGIN}/report?landed=1'>")
        self.web.page("/expired", "", status=302,
                      headers={"Location": "data:text/html;charset=utf-8," + urllib.parse.quote(made_up)})
        # The page follows the redirecting link once; whenever it is shown
        # again (back from the cache, or loaded anew) it reports where it is.
        self.web.page("/", "<!doctype html><title>Notes</title><script>" + REPORT_JS + """
window.addEventListener('pageshow', function () {
  if (sessionStorage.getItem('left')) { report('back', location.href); return; }
  sessionStorage.setItem('left', '1');
  setTimeout(function () { location.href = '/expired'; }, 200);
});
</script>""")
        app = self.launch()
        main = app.main_window()
        self.web.wait_request("/expired", "the page to follow the redirecting link")
        wait_for(lambda: self.web.reports("back"), "the window to show its page again after the refused redirect")

        self.desktop.activate(main)
        self.desktop.key("ctrl+r")
        wait_for(lambda: len(self.web.reports("back")) >= 2, "Ctrl+R to reload the page the window stayed on")
        second = self.launch()
        self.assertEqual(second.wait_exit(), 0)
        self.assertEqual(self.desktop.windows("^Sorrelkite$", pid=app.pid), [main])
        self.assertEqual(self.web.reports("back"), [ORIGIN + "/"] * 2)
        self.assertEqual(len(self.web.requested("/expired")), 1, "the window must not follow the link again")
        self.assertEqual(self.web.reports("landed"), [], "the redirect's data: page must never load")

    def test_a_first_page_redirecting_to_a_data_url_shows_nothing_and_reloads_normally(self):
        made_up = f"<!doctype html><title>Session expired</title><img src='{ORIGIN}/report?landed=1'>"
        self.web.page("/", "", status=302, headers={"Location": "data:text/html," + urllib.parse.quote(made_up)})
        app = self.launch()
        main = app.main_window()
        self.web.wait_request("/", "the window to load its first page")
        # No page to go back to: a reload asks for the redirecting page again.
        self.desktop.activate(main)
        self.desktop.key("ctrl+r")
        self.web.wait_request("/", "Ctrl+R to reload the redirecting page", count=2)
        self.assertEqual(self.web.reports("landed"), [], "the redirect's data: page must never load")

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
