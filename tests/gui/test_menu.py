"""The application menu in the real app: the Chinese menu bar in every
window, Ctrl+R and Ctrl+P on the focused window (else the main one),
"关闭窗口" hiding the main window, windows hidden by "隐藏 Sorrelkite" coming back with
the one used last in front, and "检查更新…" reporting its outcome. Menu items are chosen the way a user
would (keys) or through the application's actions on the session bus."""

import os
import re
import shutil
import unittest

import test_updates
from harness import APP_ID, GuiTestCase, REPORT_JS, wait_for

OBJECT_PATH = "/" + APP_ID.replace(".", "/")


PAGE_COLOUR, PAGE_PIXEL = "#dde8dd", "srgb(221,232,221)"
PLAIN_POPUP = f"<!doctype html><title>Popup page</title><style>html,body{{margin:0;background:{PAGE_COLOUR}}}</style>"


def opener_page(target, background="buttonface"):
    """A root page filled by one button that opens `target` when clicked."""
    return ("<!doctype html><title>Notes</title><style>html,body,button{margin:0;width:100%;height:100%;"
            f"background:{background};border:0}}</style>"
            f"<button onclick=\"report('opened', String(window.open({target!r}, '_blank') !== null))\">"
            "open</button><script>" + REPORT_JS + "</script>")


class MenuTest(GuiTestCase):
    def gdbus(self, *args):
        return self.desktop.run(["gdbus", "call", "--session", "--dest", APP_ID, *args])

    def activate_action(self, name, parameter=None):
        params = f"[<{parameter}>]" if parameter is not None else "[]"
        r = self.gdbus("--object-path", OBJECT_PATH, "--method", "org.gtk.Actions.Activate", name, params, "{}")
        self.assertEqual(r.returncode, 0, r.stderr)

    def menu_bar(self):
        """The exported menu bar as [(title, [item labels])], sections
        flattened, as the session bus shows it; [] while it is not there."""
        r = self.gdbus("--object-path", OBJECT_PATH + "/menus/menubar", "--method", "org.gtk.Menus.Start",
                       "[" + ",".join(str(i) for i in range(64)) + "]")
        if r.returncode != 0:
            return []
        menus = {}
        for group, menu, items in re.findall(r"\((?:uint32 )?(\d+), (?:uint32 )?(\d+), \[(.*?)\]\)", r.stdout):
            menus[(int(group), int(menu))] = re.findall(r"\{(.*?)\}(?:, |$)", items)

        def link(item, kind):
            m = re.search(kind + r"': <\(uint32 (\d+), uint32 (\d+)\)>", item)
            return (int(m.group(1)), int(m.group(2))) if m else None

        def entries(ref):
            out = []
            for item in menus.get(ref, []):
                section = link(item, ":section")
                if section:
                    out.extend(entries(section))
                    continue
                label = re.search(r"'label': <'([^']*)'>", item)
                out.append((label.group(1) if label else "", link(item, ":submenu")))
            return out

        return [(title, [label for label, _ in entries(sub)]) for title, sub in entries((0, 0)) if sub]

    def menubar_labels(self):
        """Titles, then every item in order."""
        bar = self.menu_bar()
        return [t for t, _ in bar] + [item for _, items in bar for item in items]

    def print_dialogs(self, pid, known):
        return [w for w in self.desktop.windows(pid=pid) if w not in known]

    def transient_for(self, wid):
        out = self.desktop.run(["xprop", "-id", str(wid), "WM_TRANSIENT_FOR"]).stdout
        m = re.search(r"window id # (0x[0-9a-f]+)", out)
        return int(m.group(1), 16) if m else None

    def open_secondary(self, app, main):
        """Opens "/popup" from a real click in the main window; returns it."""
        if "/popup" not in self.web.routes:
            self.web.page("/popup", "<!doctype html><title>Popup page</title><p>popup</p>")
        self.desktop.click(main)
        return wait_for(lambda: (self.desktop.windows("^Popup page$", pid=app.pid) or [None])[0],
                        "the secondary window to open")

    def focus(self, wid):
        self.desktop.activate(wid)
        wait_for(lambda: self.desktop.run(["xdotool", "getactivewindow"]).stdout.strip() == str(wid),
                 f"window {wid} to become the active window")

    def pixel(self, wid, x, y):
        """The colour on screen at x, y in the window, as "srgb(r,g,b)"."""
        left, top = self.desktop.origin(wid)
        shot = os.path.join(self.desktop.tmp.name, "screen.png")
        r = self.desktop.run(["import", "-window", "root", shot])
        if r.returncode != 0:
            return None
        return self.desktop.run(["convert", shot, "-format", f"%[pixel:p{{{left + x},{top + y}}}]", "info:"]).stdout.strip()

    def assert_menu_bar_above_page(self, wid, what):
        # The page is of one colour: the menu bar is the only thing above it.
        width, height, _ = self.desktop.geometry(wid)
        wait_for(lambda: self.pixel(wid, width // 2, height - 20) == PAGE_PIXEL, f"the page to fill {what}")
        self.assertNotEqual(self.pixel(wid, width // 2, 8), PAGE_PIXEL, f"{what} has no menu bar above its page")

    def assert_ctrl_p_prints(self, app, wid, what):
        """Ctrl+P in window `wid` opens a print dialog belonging to it; Escape closes it."""
        known = self.desktop.windows(pid=app.pid)
        self.focus(wid)
        self.desktop.key("ctrl+p")
        dialog = wait_for(lambda: (self.print_dialogs(app.pid, known) or [None])[0], "Ctrl+P to open the print dialog")
        self.assertEqual(self.transient_for(dialog), wid, f"the print dialog belongs to {what}")
        self.desktop.activate(dialog)
        self.desktop.key("Escape")
        wait_for(lambda: not self.print_dialogs(app.pid, known), "the print dialog to close on Escape")

    def test_menu_bar_has_the_chinese_titles_in_every_window(self):
        self.web.page("/", opener_page("/popup", background=PAGE_COLOUR))
        self.web.page("/popup", PLAIN_POPUP)
        app = self.launch()
        main = app.main_window()
        self.web.wait_request("/", "the root page to load")
        bar = wait_for(self.menu_bar, "the menu bar to be exported on the session bus")
        self.assertEqual(bar, [
            ("Sorrelkite", ["关于 Sorrelkite", "检查更新\u2026", "服务", "隐藏 Sorrelkite", "隐藏其他", "全部显示",
                            "退出 Sorrelkite"]),
            ("文件", ["关闭窗口", "打印\u2026"]),
            ("编辑", ["撤销", "重做", "剪切", "拷贝", "粘贴", "全选"]),
            ("显示", ["重新载入页面", "进入全屏幕"]),
            ("窗口", ["最小化", "缩放", "前置全部窗口", "Sorrelkite"]),
        ], "the window list ends \"窗口\" with the main window")
        self.assert_menu_bar_above_page(main, "the main window")

        popup = self.open_secondary(app, main)
        self.assert_menu_bar_above_page(popup, "the secondary window")
        wait_for(lambda: self.menubar_labels()[-2:] == ["Sorrelkite", "Popup page"],
                 "the window list to name both windows")

        # The main window with "窗口" open, as the README shows it.
        self.desktop.click(main, 226, 12)
        wait_for(lambda: self.pixel(main, 250, 60) != PAGE_PIXEL, "the \"窗口\" menu to open")
        shot = os.path.join(self.desktop.tmp.name, "menu-bar.png")
        x, y = self.desktop.origin(main)
        r = self.desktop.run(["import", "-window", "root", "-crop", f"520x260+{x}+{y}", shot])
        self.assertEqual(r.returncode, 0, r.stderr)
        # The README's picture is refreshed on request only, never by a plain test run.
        if os.environ.get("SORRELKITE_SCREENSHOT_DIR"):
            shutil.copyfile(shot, os.path.join(os.environ["SORRELKITE_SCREENSHOT_DIR"], "menu-bar.png"))

    def test_ctrl_r_reloads_and_ctrl_p_prints_the_main_window(self):
        self.web.page("/", "<!doctype html><title>Notes</title><p>notes</p>")
        app = self.launch()
        main = app.main_window()
        self.web.wait_request("/", "the root page to load")
        self.focus(main)
        self.desktop.key("ctrl+r")
        self.web.wait_request("/", "Ctrl+R to request the root page again", count=2)

        self.assert_ctrl_p_prints(app, main, "the main window")
        self.assertEqual(len(self.web.requested("/")), 2)

    def test_with_a_secondary_window_focused_the_commands_act_on_it(self):
        self.web.page("/", opener_page("/popup"))
        app = self.launch()
        main = app.main_window()
        self.web.wait_request("/", "the root page to load")
        self.web.page("/popup", "<!doctype html><title>Popup page</title><script>" + REPORT_JS +
                      "addEventListener('load', function () { report('popup', 'loaded'); });</script>")
        popup = self.open_secondary(app, main)
        wait_for(lambda: self.web.reports("popup"), "the popup page to finish loading")
        self.focus(popup)
        self.desktop.key("ctrl+r")
        self.web.wait_request("/popup", "Ctrl+R to reload the popup page", count=2)
        self.assertEqual(len(self.web.requested("/")), 1, "the main window is not reloaded")

        self.assert_ctrl_p_prints(app, popup, "the focused popup")

    def test_close_window_item_hides_the_main_window(self):
        self.web.page("/", "<!doctype html><title>Notes</title>")
        app = self.launch()
        main = app.main_window()
        self.web.wait_request("/", "the root page to load")
        self.desktop.activate(main)
        self.activate_action("predefined-close-window")
        wait_for(lambda: self.desktop.geometry(main)[2] == "IsUnMapped", "关闭窗口 to hide the main window")
        self.assertTrue(app.alive(), "关闭窗口 on the main window must not end the app")
        wait_for(lambda: self.menubar_labels() and self.menubar_labels()[-1] == "前置全部窗口",
                 "the window list to leave out the hidden window")

    def topmost(self, candidates):
        out = self.desktop.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"]).stdout
        stacking = [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]
        shown = [w for w in stacking if w in candidates]
        return shown[-1] if shown else None

    def assert_in_front(self, wid, other, what):
        wait_for(lambda: self.desktop.run(["xdotool", "getactivewindow"]).stdout.strip() == str(wid),
                 f"{what}: the window used last to get the focus")
        self.assertEqual(self.desktop.geometry(other)[2], "IsViewable", f"{what}: the other window is shown too")
        self.assertEqual(self.topmost({wid, other}), wid, f"{what}: the window used last is on top")

    def test_hidden_windows_come_back_with_the_one_used_last_in_front(self):
        self.web.page("/", opener_page("/popup"))
        app = self.launch()
        main = app.main_window()
        self.web.wait_request("/", "the root page to load")
        popup = self.open_secondary(app, main)

        def hide_after_using(first, last):
            self.focus(first)
            self.focus(last)
            self.activate_action("predefined-hide")
            wait_for(lambda: all(self.desktop.geometry(w)[2] == "IsUnMapped" for w in (main, popup)),
                     "隐藏 Sorrelkite to hide both windows")

        hide_after_using(main, popup)
        self.activate_action("predefined-show-all")
        self.assert_in_front(popup, main, "全部显示")

        hide_after_using(popup, main)
        r = self.gdbus("--object-path", OBJECT_PATH, "--method", "org.freedesktop.Application.Activate", "{}")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_in_front(main, popup, "re-opening the app")

    def titled(self, title):
        return [w for w in self.desktop.windows(f"^{title}$") if self.desktop.window_name(w) == title]

    def test_check_update_reports_an_unreachable_feed_then_an_up_to_date_version(self):
        # Against the GUI test build's local update site (see test_updates).
        self.web.page("/", "<!doctype html><title>Notes</title>")
        app = self.launch()
        app.main_window()
        self.web.wait_request("/", "the root page to load")
        # No update site yet: the feed cannot be reached.
        self.activate_action("menu-command", "'check-update'")
        wait_for(lambda: self.titled("检查更新"), "the error dialog titled 检查更新")
        self.desktop.close_window("检查更新")
        wait_for(lambda: not self.titled("检查更新"), "the error dialog to close")

        site = test_updates.UpdateSite()
        self.addCleanup(site.close)
        site.put(test_updates.FEED, '{"version": "0.13.1", "notes": "", "pub_date": "2026-12-01T10:00:00Z", '
                 '"platforms": {"linux-x86_64-app": {"url": "https://127.0.0.1/p.tar.gz", "signature": "c2ln"}}}')
        self.activate_action("menu-command", "'check-update'")
        wait_for(lambda: self.titled("已是最新版本"), "the dialog titled 已是最新版本")
        self.assertTrue(site.requests(test_updates.FEED), "the check asked the update site")
        self.assertEqual(self.titled("检查更新"), [])


if __name__ == "__main__":
    unittest.main()
