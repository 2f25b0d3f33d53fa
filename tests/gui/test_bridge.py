"""The page-to-native command bridge: a page of the app origin has it and
every call it makes is refused with the grant check's text and opens
nothing; no page script and no frame reaches the native message channel
itself; calls far over the size bound are refused in the page while the
app keeps answering on the session bus and stays near its memory; and a
flood of junk calls leaves the app responsive.

A top-level data: page cannot be had in a window here: WebKit refuses a
page's navigation of its top frame to a data: HTML document (script or real
click alike), and the new-window handler opens no window for one; the
headless shell tests cover the bridge's answer on such a page."""

import json
import subprocess
import threading
import time
import unittest
import urllib.parse

from harness import APP_ID, ORIGIN, GuiTestCase, wait_for

REFUSED = "Command {} not allowed by ACL"
TOO_LARGE = "Invalid command bridge message: larger than 1048576 bytes"
OBJECT_PATH = "/" + APP_ID.replace(".", "/")
# How long a session-bus call may wait for the app's answer.
BUS_WAIT = 5

# What a page script can see of the native channel.
CHANNEL_JS = "typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.trellis)"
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
    send(tag + '-channel', %s),
    send(tag + '-alert', String(window.alert).indexOf('[native code]') >= 0 ? 'native' : 'replaced')];
  var commands = %s;
  return Promise.all(sent.concat(commands.map(function (cmd) {
    return window.__TRELLIS__.invoke(cmd, {message: 'hello', title: 'bridge'}).then(
      function (v) { return send(tag + '-call', JSON.stringify({cmd: cmd, resolved: String(v)})); },
      function (e) { return send(tag + '-call', JSON.stringify({cmd: cmd, origin: location.origin,
                                                                 type: typeof e, rejected: String(e)})); });
  })));
}
""" % (CHANNEL_JS, json.dumps(COMMANDS))

# A data: frame has neither the bridge function (it is the top frame's) nor
# the channel, and says so.
DATA_FRAME = "<!doctype html><script>" + SEND_JS + """
send('data-bridge', typeof window.__TRELLIS__);
send('data-channel', %s);
</script>""" % CHANNEL_JS

# Junk calls of every kind through the bridge function, a few very large,
# then one proper call; each settles, and the page reports the tally, then
# reloads once and does it again.
FLOOD_JS = SEND_JS + """
var cyclic = {}; cyclic.self = cyclic;
var deep = []; for (var i = 0; i < 5000; i++) deep = [deep];
var junk = [[undefined, undefined], [null, null], [5, {}], ['dialog|message', 5], ['dialog|message', []],
            ['dialog|message', cyclic], ['dialog|message', {n: 10n}], ['dialog|message', {f: function () {}}],
            [{toString: 'x'}, {}], ['x', {deep: deep}], ['dialog|message', {s: Symbol('s')}]];
var big = {pad: 'x'.repeat(3 << 20)};
var tally = {resolved: 0, rejected: 0, other: []};
var pending = [];
for (var n = 0; n < %d; n++) {
  var call = n %% 500 === 0 ? ['dialog|message', big] : junk[n %% junk.length];
  pending.push(window.__TRELLIS__.invoke(call[0], call[1]).then(function () { tally.resolved++; }, function (e) {
    tally.rejected++;
    if (typeof e !== 'string' || (e.indexOf('Invalid command bridge message: ') !== 0 &&
                                  !/^Command .* not allowed by ACL$/.test(e))) {
      if (tally.other.indexOf(String(e)) < 0) tally.other.push(String(e));
    }
  }));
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

# Settles a call that may also throw at once, and reports how it settled.
SETTLE_JS = """
function settle(tag, call) {
  return new Promise(function (resolve) { resolve(call()); }).then(
    function (v) { return send(tag, 'resolved ' + v); },
    function (e) { return send(tag, e instanceof Error ? e.message : String(e)); });
}
"""

# A frame sandboxed to scripts alone (an opaque origin) posts a 4 MiB typed
# array and then a 64 MiB string through whatever reaches the native side
# from it, and tells the page when both have settled.
SANDBOXED_FRAME_JS = SEND_JS + SETTLE_JS + """
function post(message) {
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (handlers && handlers.trellis) return handlers.trellis.postMessage(message);
  if (window.__TRELLIS__) return window.__TRELLIS__.invoke(message.cmd, message.args);
  throw 'unreachable';
}
settle('frame-typed', function () { return post({cmd: 'x', args: {pad: new Uint8Array(4 << 20)}}); })
  .then(function () { return settle('frame-string', function () {
    return post({cmd: 'x', args: {pad: 'x'.repeat(64 << 20)}}); }); })
  .then(function () { parent.postMessage('frame-done', '*'); });
"""

# The page holds that frame, then makes the same calls far over the size
# bound through its own bridge, then one proper call.
LARGE_JS = SEND_JS + SETTLE_JS + """
window.addEventListener('message', function (event) {
  if (event.data !== 'frame-done') return;
  settle('typed', function () { return window.__TRELLIS__.invoke('x', {pad: new Uint8Array(4 << 20)}); })
    .then(function () { return settle('string', function () {
      return window.__TRELLIS__.invoke('x', {pad: 'x'.repeat(64 << 20)}); }); })
    .then(function () { return settle('after', function () {
      return window.__TRELLIS__.invoke('dialog|message', {message: 'after'}); }); });
});
var frame = document.createElement('iframe');
frame.sandbox = 'allow-scripts';
frame.srcdoc = '<script>' + %s + '<' + '/script>';
document.body.appendChild(frame);
"""


def rss_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field} for process {pid}")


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

    def test_app_origin_page_is_refused_and_no_frame_reaches_the_channel(self):
        data_url = "data:text/html;charset=utf-8," + urllib.parse.quote(DATA_FRAME)
        self.web.page("/", "<!doctype html><title>Notes</title><script>" + CALLS_JS +
                      "callAll('app').then(function () { var f = document.createElement('iframe'); "
                      "f.src = %s; document.body.appendChild(f); });</script><body></body>" % json.dumps(data_url))
        app = self.launch()
        app.main_window()
        self.assert_refused("app", ORIGIN)
        self.assertEqual(self.web.reports("app-channel"), ["undefined"],
                         "page scripts must not reach the native channel")
        wait_for(lambda: self.web.reports("data-channel"), "the data: frame to report what it sees")
        self.assertEqual(self.web.reports("data-bridge"), ["undefined"], "the bridge function is the top frame's only")
        self.assertEqual(self.web.reports("data-channel"), ["undefined"], "a frame must not reach the native channel")
        self.assertTrue(app.alive())
        # A dialog, or any other window, would be a second top-level window.
        self.assertEqual(len(self.desktop.windows(pid=app.pid)), 1,
                         "a refused call must open no dialog or window")
        self.assertEqual(self.desktop.opened_urls(), [])

    def test_a_sandboxed_frame_and_calls_over_the_size_bound_leave_the_app_answering(self):
        self.web.page("/", "<!doctype html><title>Notes</title><body><script>" +
                      LARGE_JS % json.dumps(SANDBOXED_FRAME_JS) + "</script></body>")
        app = self.launch()
        app.main_window()
        baseline = rss_kib(app.pid, "VmRSS")
        # Calls the main thread answers (the application's actions), one
        # after another while the frame and the page work, each with a
        # bounded wait.
        failures, done = [], threading.Event()

        def call_the_app():
            while not done.is_set():
                try:
                    r = self.desktop.run(["gdbus", "call", "--session", "--dest", APP_ID, "--object-path",
                                          OBJECT_PATH, "--method", "org.gtk.Actions.List", "--timeout",
                                          str(BUS_WAIT)], timeout=BUS_WAIT + 10)
                    if r.returncode != 0:
                        failures.append(r.stderr.strip())
                except subprocess.TimeoutExpired:
                    failures.append("gdbus itself did not return")
                time.sleep(0.1)

        caller = threading.Thread(target=call_the_app)
        caller.start()
        try:
            wait_for(lambda: self.web.reports("after"), "the frame and the page to report their calls", timeout=120)
        finally:
            done.set()
            caller.join()
        self.assertEqual(failures, [], f"the app must answer on the session bus within {BUS_WAIT}s throughout")
        self.assertEqual(self.web.reports("frame-typed"), ["unreachable"], "a frame must not reach the native side")
        self.assertEqual(self.web.reports("frame-string"), ["unreachable"], "a frame must not reach the native side")
        self.assertEqual(self.web.reports("typed"), [TOO_LARGE])
        self.assertEqual(self.web.reports("string"), [TOO_LARGE])
        self.assertEqual(self.web.reports("after"), [REFUSED.format("dialog|message")])
        peak = rss_kib(app.pid, "VmHWM")
        self.assertLess(peak - baseline, 256 * 1024, f"the app grew from {baseline} KiB to a peak of {peak} KiB")
        self.assertTrue(app.alive())

    def test_a_flood_of_junk_calls_leaves_the_app_responsive(self):
        calls = 5000
        self.web.page("/", "<!doctype html><title>Notes</title><script>" + FLOOD_JS % calls + "</script>")
        app = self.launch()
        app.main_window()
        floods = wait_for(lambda: len(self.web.reports("flood")) >= 2 and self.web.reports("flood"),
                          "the page to report its flood, reload and report again", timeout=120)
        for report in floods:
            tally = json.loads(report)
            self.assertEqual(tally["resolved"], 0, "no junk call may be answered with a value")
            self.assertEqual(tally["rejected"], calls)
            self.assertEqual(tally["other"], [], "every refusal names the grant check or the malformed message")
            self.assertEqual(tally["after"], REFUSED.format("dialog|message"))
        self.assertEqual(len(self.web.requested("/")), 2, "the page must have reloaded once")
        self.assertTrue(app.alive())
        self.assertEqual(len(self.desktop.windows(pid=app.pid)), 1)


if __name__ == "__main__":
    unittest.main()
