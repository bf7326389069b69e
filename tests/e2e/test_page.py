"""The page side in the real window, on one launch of the app: the page
bridge's refusals, the local page under the app origin, the web view's own
alert, confirm and prompt as native dialogs, the menu's key equivalents, the
window icon. Closing and quitting end their own launches.
"""

import json
import os
import subprocess
import time

import harness
from harness import E2ETest, exited, json_string
from timing import scaled

HOME = "http://studio.test/home"
APP_ORIGIN = "korvane-app://localhost"
LOCAL_PAGE = (b"<!doctype html>\n<meta charset=\"utf-8\">\n<title>Korvane</title>\n"
              b"<p>Korvane opens the studio in this window. If you can read this, it could not be reached.</p>\n")


class PageSide(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.run_, cls.first = cls.launch_and_wait_first(HOME)
        cls.wid = cls.run_.main_window()

    def setUp(self):
        self.assertIsNotNone(self.first, "the first page never reported")
        self.page = self.goto(HOME + "?case=" + self.id().rsplit(".", 1)[-1])["pageId"]

    # ---- helpers ----
    def key(self, *keys):
        self.display.x(["xdotool", "key", "--clearmodifiers", *keys])

    def other_windows(self):
        return [w for w in self.display.client_windows() if w != self.wid]

    def wait_dialog(self, timeout=10.0):
        """The one native dialog on top of the main window."""
        deadline = time.monotonic() + scaled(timeout)
        while time.monotonic() < deadline:
            others = self.other_windows()
            if others:
                self.assertEqual(len(others), 1, others)
                return others[0]
            time.sleep(0.05)
        self.fail("no dialog window appeared")

    def wait_no_dialog(self, timeout=10.0):
        deadline = time.monotonic() + scaled(timeout)
        while self.other_windows() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.other_windows(), [])

    def transient_for(self, wid):
        out = self.display.x(["xprop", "-id", str(wid), "WM_TRANSIENT_FOR"], check=False)
        return int(out.split("#", 1)[1].strip(), 16) if "#" in out else None

    def answer_dialog(self, code, key):
        """Runs `code` (which opens a dialog) from a timer, then answers the
        dialog with `key`; returns the dialog's window id."""
        self.command("setTimeout(function () { %s }, 0);" % code)
        dialog = self.wait_dialog()
        self.assertEqual(self.transient_for(dialog), self.wid, "the dialog is not attached to the main window")
        self.display.x(["xdotool", "windowactivate", "--sync", str(dialog)], check=False)
        self.key(key)
        self.wait_no_dialog()
        return dialog

    def net_wm_state(self):
        return self.display.x(["xprop", "-id", str(self.wid), "_NET_WM_STATE"], check=False)

    # ---- the page bridge ----
    def test_bridge_refuses_every_command_from_the_studio(self):
        commands = ["plugin:updater|check", "plugin:dialog|message", "plugin:event|listen", "open_project",
                    "plugin:nosuch|thing"]
        requests, reports = self.studio.mark()
        self.command("""
          var cmds = %s;
          Promise.allSettled(cmds.map(function (c) { return window.__korvaneBridge.invoke(c, {}); }))
            .then(function (all) {
              window.__report({ event: 'bridge', results: all.map(function (r) {
                return [r.status, String(r.status === 'rejected' ? r.reason : r.value)]; }) });
            });""" % json.dumps(commands))
        report = self.wait_report(reports, event="bridge")
        self.assertEqual(report["results"], [["rejected", "Command %s not allowed by ACL" % c] for c in commands])
        # No update check and no other request left the page for it.
        time.sleep(0.5)
        self.assertEqual([r for r in self.requests_since(requests) if r["host"] != "studio.test"], [])
        self.assertEqual(self.ping(), self.page)
        self.assertEqual(self.run_.stderr_lines(), [])

    # ---- the local page ----
    def test_local_page_is_served_under_the_app_origin_for_every_path(self):
        _, reports = self.studio.mark()
        paths = ["/", "/index.html?x#y", "/index", "/no/such/file"]
        self.command("""
          Promise.all(%s.map(function (p) {
            return fetch(%s + p).then(function (res) {
              return res.arrayBuffer().then(function (buf) {
                return { path: p, status: res.status, type: res.headers.get('content-type'),
                         policy: res.headers.get('content-security-policy'),
                         bytes: Array.from(new Uint8Array(buf)) };
              });
            }, function (e) { return { path: p, error: String(e) }; });
          })).then(function (all) { window.__report({ event: 'local', answers: all }); });""" % (
            json.dumps(paths), json_string(APP_ORIGIN)))
        report = self.wait_report(reports, event="local")
        for answer in report["answers"]:
            with self.subTest(path=answer["path"]):
                # The fetch passing at all shows Access-Control-Allow-Origin
                # named this page's origin.
                self.assertNotIn("error", answer)
                self.assertEqual(answer["status"], 200)
                self.assertEqual(answer["type"], "text/html")
                self.assertIsNone(answer["policy"])
                self.assertEqual(bytes(answer["bytes"]), LOCAL_PAGE)

    def test_zz_app_origin_loads_inside_the_window(self):
        # Last: the local page has no command loop, so the window stays there.
        requests, _ = self.studio.mark()
        self.command("location.href = %s;" % json_string(APP_ORIGIN + "/index.html"))
        # The window left the studio for the local page: no page polls any more.
        deadline = time.monotonic() + scaled(10)
        while time.monotonic() < deadline:
            _, reports = self.studio.mark()
            self.command("window.__report({ event: 'still-here' });")
            if not self.studio.wait_for("reports", lambda r: r.get("event") == "still-here", 1.0, reports):
                break
        else:
            self.fail("the window stayed on the studio page")
        self.studio.clear_commands()
        self.assertEqual(self.run_.opened(), [])
        self.assertEqual([r for r in self.requests_since(requests) if r["host"] != "studio.test"], [])

    # ---- the web view's own dialogs, native and modal to the window ----
    def test_alert_confirm_and_prompt_are_native_dialogs(self):
        cases = [
            ("var r = alert('Saved'); window.__report({ event: 'answer', value: r === undefined ? 'done' : 'odd' });",
             "Return", "done"),
            ("window.__report({ event: 'answer', value: confirm('Discard the draft?') });", "Return", True),
            ("window.__report({ event: 'answer', value: confirm('Discard the draft?') });", "Escape", False),
            ("window.__report({ event: 'answer', value: prompt('Name?', 'Studio one') });", "Return", "Studio one"),
            ("window.__report({ event: 'answer', value: prompt('Name?', 'Studio one') });", "Escape", None),
        ]
        for code, key, expected in cases:
            with self.subTest(code=code, key=key):
                _, reports = self.studio.mark()
                self.answer_dialog(code, key)
                self.assertEqual(self.wait_report(reports, event="answer")["value"], expected)
        self.assertEqual(self.ping(), self.page)

    def test_a_long_page_text_leaves_the_app_answering(self):
        # A hundred thousand characters: the window lays out what it shows on
        # the main thread, which must stay free.
        cases = [
            ("alert(t); window.__report({ event: 'answer', value: 'done' });", "done"),
            ("window.__report({ event: 'answer', value: prompt(t, 'Studio one') });", "Studio one"),
        ]
        for code, expected in cases:
            with self.subTest(code=code):
                _, reports = self.studio.mark()
                self.answer_dialog("var t = 'word '.repeat(20000); " + code, "Return")
                self.assertEqual(self.wait_report(reports, event="answer")["value"], expected)
        self.assertEqual(self.ping(), self.page)

    # ---- the menu's key equivalents on the focused field ----
    def test_edit_keys_act_on_the_focused_field(self):
        _, reports = self.studio.mark()
        self.command("""
          ['a', 'b'].forEach(function (id) {
            var i = document.createElement('input'); i.id = id; document.body.appendChild(i); });
          document.getElementById('a').value = 'copied across';
          document.getElementById('a').focus();
          window.__report({ event: 'fields' });""")
        self.wait_report(reports, event="fields")
        self.display.x(["xdotool", "windowactivate", "--sync", str(self.wid)], check=False)

        def field(id_, what="value"):
            _, mark = self.studio.mark()
            self.command("var e = document.getElementById(%s); window.__report({ event: 'value', value:"
                         " [e.value, e.selectionStart, e.selectionEnd] });" % json_string(id_))
            value, start, end = self.wait_report(mark, event="value")["value"]
            return value if what == "value" else (start, end)

        self.key("ctrl+a")
        self.assertTrue(self.wait_until(lambda: field("a", "selection") == (0, 13), 5.0), field("a", "selection"))
        self.key("ctrl+c")
        # The clipboard changes hands through the X server: give it a moment.
        time.sleep(0.5)
        self.command("document.getElementById('b').focus(); window.__report({ event: 'focused' });")
        self.wait_report(reports, event="focused")
        self.key("ctrl+v")
        self.assertTrue(self.wait_until(lambda: field("b") == "copied across", 5.0), field("b"))
        self.key("ctrl+z")
        self.assertTrue(self.wait_until(lambda: field("b") == "", 5.0), field("b"))
        self.assertEqual(field("a"), "copied across")

    def test_f11_toggles_full_screen(self):
        self.display.x(["xdotool", "windowactivate", "--sync", str(self.wid)], check=False)
        self.key("F11")
        self.assertTrue(self.wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" in self.net_wm_state()),
                        self.net_wm_state())
        self.key("F11")
        self.assertTrue(self.wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" not in self.net_wm_state()),
                        self.net_wm_state())

    # ---- the icon ----
    def test_window_has_the_icon(self):
        out = self.display.x(["xprop", "-id", str(self.wid), "_NET_WM_ICON"], check=False)
        self.assertIn("_NET_WM_ICON(CARDINAL)", out)
        self.assertIn("Icon (", out)


class ClosingAndQuitting(E2ETest):
    """Ctrl+W closes the window and Ctrl+Q quits, each ending its launch with
    status 0."""

    def end_with(self, key, page_code=None):
        """`page_code`: run in the page first; a window it opens takes the key."""
        run, first = self.launch_and_wait_first(HOME)
        self.addCleanup(run.stop)
        self.assertIsNotNone(first)
        wid = run.main_window()
        target = wid
        if page_code:
            self.command(page_code)
            deadline = time.monotonic() + scaled(10)
            while target == wid and time.monotonic() < deadline:
                target = next((w for w in self.display.client_windows() if w != wid), wid)
                time.sleep(0.05)
            self.assertNotEqual(target, wid, "the page opened no window")
        self.display.x(["xdotool", "windowactivate", "--sync", str(target)], check=False)
        self.display.x(["xdotool", "key", "--clearmodifiers", key])
        try:
            status = run.proc.wait(timeout=scaled(15))
        except subprocess.TimeoutExpired:
            self.fail("%s did not end the app" % key)
        self.assertEqual(status, 0)
        self.assertNotIn(wid, self.display.client_windows())

    def test_ctrl_w_closes_the_window(self):
        self.end_with("ctrl+w")

    def test_ctrl_q_quits(self):
        self.end_with("ctrl+q")

    ALERTS = "setTimeout(function () { for (;;) alert('again'); }, 0);"

    def test_ctrl_q_quits_while_the_page_shows_one_alert_after_another(self):
        self.end_with("ctrl+q", self.ALERTS)

    def test_ctrl_w_closes_while_the_page_shows_one_alert_after_another(self):
        self.end_with("ctrl+w", self.ALERTS)


if __name__ == "__main__":
    harness.main()
