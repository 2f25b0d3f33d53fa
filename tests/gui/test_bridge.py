"""The page-to-native command bridge: a page of the app origin has it, a
data: frame inside it reaches only the bare channel, every call of either is
refused with the grant check's text and opens nothing, and a flood of
malformed messages leaves the app responsive.

A top-level data: page cannot be had in a window here: WebKit refuses a
page's navigation of its top frame to a data: HTML document (script or real
click alike), and the new-window handler opens no window for one; the
headless shell tests cover the bridge's answer on such a page."""

import json
import unittest
import urllib.parse

from harness import ORIGIN, GuiTestCase, wait_for

REFUSED = "Command {} not allowed by ACL"
COMMANDS = ["dialog|message", "made_up_command"]

# Reports to the app origin from any page, a data: page included (its
# opaque origin can still send a no-cors request). The promise settles once
# the report has been sent, so a page can leave only after it has.
SEND_JS = """
function send(key, value) {
  return fetch('%s/report?' + encodeURIComponent(key) + '=' + encodeURIComponent(value) + '&t=' + Math.random(),
        {mode: 'no-cors'});
}
""" % ORIGIN

# Calls the bridge with each command and reports how each promise settled,
# tagged with the page's own origin.
CALLS_JS = SEND_JS + """
function callAll(tag) {
  var sent = [
    send(tag + '-bridge', typeof (window.__TRELLIS__ && window.__TRELLIS__.invoke)),
    send(tag + '-alert', String(window.alert).indexOf('[native code]') >= 0 ? 'native' : 'replaced')];
  var commands = %s;
  return Promise.all(sent.concat(commands.map(function (cmd) {
    return window.__TRELLIS__.invoke(cmd, {message: 'hello', title: 'bridge'}).then(
      function (v) { return send(tag + '-call', JSON.stringify({cmd: cmd, resolved: String(v)})); },
      function (e) { return send(tag + '-call', JSON.stringify({cmd: cmd, origin: location.origin,
                                                                 type: typeof e, rejected: String(e)})); });
  })));
}
""" % json.dumps(COMMANDS)

# A data: frame has no bridge function (the bridge is the top frame's) and
# posts straight to the channel instead.
DATA_FRAME = "<!doctype html><script>" + SEND_JS + """
send('data-bridge', typeof window.__TRELLIS__);
Promise.all(%s.map(function (cmd) {
  return window.webkit.messageHandlers.trellis.postMessage({cmd: cmd, args: {message: 'hello'}}).then(
    function (v) { return send('data-call', JSON.stringify({cmd: cmd, resolved: String(v)})); },
    function (e) { return send('data-call', JSON.stringify({cmd: cmd, origin: location.origin,
                                                            rejected: e instanceof Error ? e.message : e})); });
}));
</script>""" % json.dumps(COMMANDS)

# Junk of every kind posted straight to the channel, a few very large or
# very deep, then one proper call; each settles or throws, and the page
# reports the tally, then reloads once and calls the bridge again.
FLOOD_JS = SEND_JS + """
var channel = window.webkit.messageHandlers.trellis;
var deep = []; for (var i = 0; i < 5000; i++) deep = [deep];
var junk = [undefined, null, 0, 1.5, true, 'x', '{"cmd":"dialog|message"}', [], ['dialog|message'], {},
            {cmd: 5}, {cmd: null}, {cmd: ['dialog|message']}, {command: 'dialog|message'},
            {cmd: 'dialog|message', args: 5}, {cmd: 'dialog|message', args: []}, {args: {}},
            {cmd: {toString: 'dialog|message'}}, {cmd: 'x', args: {deep: deep}}];
var big = {cmd: 'dialog|message', args: {pad: 'x'.repeat(3 << 20)}};
var tally = {resolved: 0, rejected: 0, thrown: 0, other: []};
var pending = [];
for (var n = 0; n < %d; n++) {
  var message = n %% 500 === 0 ? big : junk[n %% junk.length];
  try {
    pending.push(channel.postMessage(message).then(function () { tally.resolved++; }, function (e) {
      var text = e instanceof Error ? e.message : String(e);
      tally.rejected++;
      if (text.indexOf('Invalid command bridge message: ') !== 0 && text.indexOf('Command ') !== 0 &&
          tally.other.indexOf(text) < 0) tally.other.push(text);
    }));
  } catch (e) { tally.thrown++; }
}
Promise.all(pending).then(function () {
  return window.__TRELLIS__.invoke('dialog|message', {message: 'after'}).catch(function (e) { return e; });
}).then(function (after) {
  tally.after = after;
  return send('flood', JSON.stringify(tally));
}).then(function () {
  if (!sessionStorage.getItem('reloaded')) { sessionStorage.setItem('reloaded', '1'); location.reload(); }
});
"""

class BridgeTest(GuiTestCase):
    def calls(self, tag):
        return sorted((json.loads(v) for v in self.web.reports(tag + "-call")), key=lambda c: c["cmd"])

    def assert_refused(self, tag, origin):
        wait_for(lambda: len(self.web.reports(tag + "-call")) >= len(COMMANDS),
                 f"the {tag} page to report how its bridge calls settled")
        self.assertEqual(self.web.reports(tag + "-bridge"), ["function"])
        self.assertEqual(self.web.reports(tag + "-alert"), ["native"], "the page's alert must stay its own")
        self.assertEqual(self.calls(tag), [{"cmd": c, "origin": origin, "type": "string",
                                            "rejected": REFUSED.format(c)} for c in sorted(COMMANDS)])

    def test_app_origin_page_and_data_frame_are_refused_and_nothing_opens(self):
        data_url = "data:text/html;charset=utf-8," + urllib.parse.quote(DATA_FRAME)
        self.web.page("/", "<!doctype html><title>Notes</title><script>" + CALLS_JS +
                      "callAll('app').then(function () { var f = document.createElement('iframe'); "
                      "f.src = %s; document.body.appendChild(f); });</script><body></body>" % json.dumps(data_url))
        app = self.launch()
        app.main_window()
        self.assert_refused("app", ORIGIN)
        wait_for(lambda: len(self.web.reports("data-call")) >= len(COMMANDS),
                 "the data: frame to report how its posts settled")
        self.assertEqual(self.web.reports("data-bridge"), ["undefined"], "the bridge function is the top frame's only")
        self.assertEqual(self.calls("data"), [{"cmd": c, "origin": "null", "rejected": REFUSED.format(c)}
                                              for c in sorted(COMMANDS)])
        self.assertTrue(app.alive())
        # A dialog, or any other window, would be a second top-level window.
        self.assertEqual(len(self.desktop.windows(pid=app.pid)), 1,
                         "a refused call must open no dialog or window")
        self.assertEqual(self.desktop.opened_urls(), [])

    def test_a_flood_of_malformed_messages_leaves_the_app_responsive(self):
        posts = 5000
        self.web.page("/", "<!doctype html><title>Notes</title><script>" + FLOOD_JS % posts + "</script>")
        app = self.launch()
        app.main_window()
        floods = wait_for(lambda: len(self.web.reports("flood")) >= 2 and self.web.reports("flood"),
                          "the page to report its flood, reload and report again", timeout=120)
        for report in floods:
            tally = json.loads(report)
            self.assertEqual(tally["resolved"], 0, "no junk message may be answered with a value")
            self.assertEqual(tally["rejected"] + tally["thrown"], posts)
            self.assertGreater(tally["rejected"], posts // 2, "most junk must reach the native side")
            self.assertEqual(tally["other"], [], "every refusal names the grant check or the malformed message")
            self.assertEqual(tally["after"], REFUSED.format("dialog|message"))
        self.assertEqual(len(self.web.requested("/")), 2, "the page must have reloaded once")
        self.assertTrue(app.alive())
        self.assertEqual(len(self.desktop.windows(pid=app.pid)), 1)


if __name__ == "__main__":
    unittest.main()
