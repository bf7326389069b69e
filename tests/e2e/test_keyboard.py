"""The keyboard, focus and a hostile page in the real window: a page that
posts an oversized bridge request or floods window.open cannot stall the
app; the page gets the keys first and keyboard focus from the start.
"""

import json
import os
import subprocess
import time

import a11y
import harness
from harness import E2ETest, json_string

HOME = "http://studio.test/home"
KEYS = "http://studio.test/keys"
MIB = 1024 * 1024


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError("no VmHWM for %d" % pid)


class OversizedBridgeRequests(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.run_, cls.first = cls.launch_and_wait_first(HOME)

    def setUp(self):
        self.assertIsNotNone(self.first, "the first page never reported")
        self.goto(HOME + "?case=" + self.id().rsplit(".", 1)[-1])

    def outcome(self, code, timeout=60.0):
        """Runs `code`, whose promise's outcome is reported: [ok, text]."""
        _, reports = self.studio.mark()
        self.command("""
          Promise.resolve().then(function () { return %s; }).then(
            function (v) { window.__report({ event: 'outcome', value: [true, String(v)] }); },
            function (e) { window.__report({ event: 'outcome', value: [false, String(e)] }); });""" % code)
        return self.wait_report(reports, timeout, event="outcome")["value"]

    def test_requests_past_the_limit_are_refused_before_they_reach_the_app(self):
        ordinary = self.outcome("__korvaneBridge.invoke('open_project', { pad: 'x'.repeat(1000000) })")
        # Under the limit: the bridge itself decides (and refuses the command by name).
        self.assertEqual(ordinary, [False, "Command open_project not allowed by ACL"])
        pid = self.run_.proc.pid
        before = peak_rss_kib(pid)
        cases = [
            ("200 MiB through the page object",
             "__korvaneBridge.invoke('open_project', { pad: 'x'.repeat(200 * 1024 * 1024) })"),
            ("a little over the limit, in bytes of UTF-8 though not in characters",
             "__korvaneBridge.invoke('open_project', { pad: '\\u20ac'.repeat(400000) })"),
            ("200 MiB straight to the relay, around the page object", """new Promise(function (resolve, reject) {
               window.addEventListener('message', function (e) {
                 if (e.data && e.data.korvaneReply === 990001) e.data.ok ? resolve(e.data.value) : reject(e.data.error);
               });
               window.postMessage({ korvaneRequest: 990001, channel: 'korvaneBridge',
                                    body: 'x'.repeat(200 * 1024 * 1024) }, '*');
             })"""),
        ]
        for name, code in cases:
            with self.subTest(name):
                self.assertEqual(self.outcome(code), [False, "invalid bridge request"])
        # Had 200 MiB of text crossed into the app, its peak would have grown by at least that.
        growth = (peak_rss_kib(pid) - before) / 1024
        self.assertLess(growth, 100, "the app's peak memory grew by %.0f MiB" % growth)
        # And the bridge still answers.
        self.assertEqual(self.outcome("__korvaneBridge.invoke('open_project')"),
                         [False, "Command open_project not allowed by ACL"])


class BrowserOpenFlood(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.run_, cls.first = cls.launch_and_wait_first(HOME)
        cls.wid = cls.run_.main_window()

    def test_a_script_flood_opens_one_address_and_clicks_still_open_each(self):
        self.assertIsNotNone(self.first, "the first page never reported")
        _, reports = self.studio.mark()
        self.command("""setTimeout(function () {
          for (var i = 0; i < 100; i++) window.open('https://flood.example/' + i);
          window.__report({ event: 'flooded' });
        }, 0);""")
        self.wait_report(reports, 60, event="flooded")
        # The openers start in the background: give any others time to show.
        time.sleep(3)
        self.assertEqual(self.run_.opened_urls(), ["https://flood.example/0"])
        # A click is the user asking: it opens, whatever the flood before it.
        self.click_in_page(self.wid, "window.open('https://clicked.example/one')")
        self.assertEqual(self.run_.wait_opened(2), ["https://flood.example/0", "https://clicked.example/one"])
        self.click_in_page(self.wid, "window.open('https://clicked.example/two')")
        self.assertEqual(self.run_.wait_opened(3)[2:], ["https://clicked.example/two"])
        # Two seconds after the flood's one open, a script's next open goes
        # through again (a page that opens an address after an asynchronous
        # step), and one right after it does not.
        self.command("window.open('https://later.example/'); window.open('https://later.example/dropped');")
        self.assertEqual(self.run_.wait_opened(4)[3:], ["https://later.example/"])
        time.sleep(1)
        self.assertEqual(len(self.run_.opened()), 4, self.run_.opened_urls())


class KeyboardFocus(E2ETest):
    """The page has keyboard focus from the start and again after a dialog
    of ours: a sign-in page that focuses its field gets the user's typing
    without a click."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.run_, cls.first = cls.launch_and_wait_first(KEYS)
        cls.wid = cls.run_.main_window()

    def x_focus(self):
        out = self.display.x(["xdotool", "getwindowfocus"], check=False).strip()
        return int(out) if out.isdigit() else None

    def typed(self, keys, expected):
        _, reports = self.studio.mark()
        self.display.x(["xdotool", "type", "--delay", "50", keys])
        entry = self.studio.wait_for("reports", lambda r: r.get("event") == "input" and r.get("value") == expected,
                                     10, reports)
        self.assertIsNotNone(entry, "the field never held %r; reports: %r"
                             % (expected, self.studio.snapshot("reports")[reports:]))

    def test_typing_reaches_the_focused_field_at_launch_and_after_a_dialog(self):
        self.assertIsNotNone(self.first, "the first page never reported")
        self.wait_report(0, event="keys-ready")
        # No click, no activation by the test: the window as it appeared,
        # once the window manager has given it the keyboard.
        self.assertTrue(self.wait_until(lambda: self.x_focus() == self.wid, 20.0), "the window never got focus")
        self.typed("abc", "abc")
        # A dialog of ours (the page's alert) comes and goes.
        self.command("setTimeout(function () { alert('hello'); }, 0);")
        deadline = time.monotonic() + harness.scaled(10)
        dialog = None
        while dialog is None and time.monotonic() < deadline:
            dialog = next((w for w in self.display.client_windows() if w != self.wid), None)
            time.sleep(0.05)
        self.assertIsNotNone(dialog, "no dialog appeared")
        self.display.x(["xdotool", "windowactivate", "--sync", str(dialog)], check=False)
        self.display.x(["xdotool", "key", "Return"])
        self.assertTrue(self.wait_until(lambda: self.display.client_windows() == [self.wid]))
        self.typed("d", "abcd")



class KeysPage(E2ETest):
    """One launch, the keys page, and what the page reports of the keys."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.run_, cls.first = cls.launch_and_wait_first(HOME)
        cls.wid = cls.run_.main_window()

    def open_keys_page(self, query=""):
        self.assertIsNotNone(self.first, "the first page never reported")
        _, reports = self.studio.mark()
        self.command("location.href = %s;" % json_string(KEYS + query))
        ready = self.wait_report(reports, event="keys-ready")
        self.display.x(["xdotool", "windowactivate", "--sync", str(self.wid)], check=False)
        self.state_of_field("hello")
        return ready

    def state_of_field(self, value=None):
        """[value, selected text of the field, window width in CSS pixels, height]"""
        _, reports = self.studio.mark()
        self.command("""var f = document.getElementById('field'); %s
          window.__report({ event: 'field', value: [f.value, f.value.substring(f.selectionStart, f.selectionEnd),
                                                    window.innerWidth, window.innerHeight] });"""
                     % ("f.value = %s; f.focus(); f.setSelectionRange(5, 5);" % json_string(value) if value else ""))
        return self.wait_report(reports, event="field")["value"]

    def press(self, key, combo):
        """Presses `key`; the page's report of it ("prevented" in it)."""
        _, reports = self.studio.mark()
        self.display.x(["xdotool", "key", "--clearmodifiers", key])
        return self.wait_report(reports, 10, event="key", combo=combo)

    def key(self, key):
        self.display.x(["xdotool", "key", "--clearmodifiers", key])

    def accessible(self):
        """The app in the accessibility tree (a11y.py)."""
        return a11y.Tree(os.environ).application(set(harness.process_tree(self.run_.proc.pid)))

    def fullscreen(self):
        state = self.display.x(["xprop", "-id", str(self.wid), "_NET_WM_STATE"], check=False)
        return "_NET_WM_STATE_FULLSCREEN" in state



class PageFirstKeys(KeysPage):
    """The page sees the menu's keys first; what it prevents goes no
    further, what it leaves alone the web view and then the menu act on."""

    KEYS_AND_COMBOS = [
        ("ctrl+z", "ctrl+z"), ("ctrl+shift+z", "ctrl+shift+Z"), ("ctrl+a", "ctrl+a"), ("ctrl+x", "ctrl+x"),
        ("ctrl+c", "ctrl+c"), ("ctrl+v", "ctrl+v"), ("ctrl+0", "ctrl+0"), ("ctrl+equal", "ctrl+="),
        ("ctrl+minus", "ctrl+-"), ("ctrl+KP_Add", "ctrl++"), ("F11", "F11"), ("F5", "F5"), ("ctrl+r", "ctrl+r"),
        ("shift+F5", "shift+F5"), ("ctrl+shift+r", "ctrl+shift+R"),
    ]

    def test_a_key_the_page_prevents_does_nothing_else(self):
        page = self.open_keys_page("?prevent=all")["pageId"]
        before = self.state_of_field()
        for key, combo in self.KEYS_AND_COMBOS:
            with self.subTest(key):
                self.assertIs(self.press(key, combo)["prevented"], True)
        time.sleep(0.5)
        # No select-all, cut, paste, zoom, reload, history step or full screen happened.
        self.assertEqual(self.state_of_field(), before)
        self.assertFalse(self.fullscreen())
        self.assertEqual(self.ping(), page)

    def test_a_key_the_page_leaves_alone_acts_after_it(self):
        self.open_keys_page()
        _, _, width, height = self.state_of_field()
        # WebKit's own editing: the field's text is selected.
        self.press("ctrl+a", "ctrl+a")
        self.assertTrue(self.wait_until(lambda: self.state_of_field()[1] == "hello"), self.state_of_field())
        # Then the menu's: zoom in (main and keypad keys), out, and back to the actual size.
        for key, combo in [("ctrl+equal", "ctrl+="), ("ctrl+KP_Add", "ctrl++")]:
            with self.subTest(key):
                before = self.state_of_field()[2]
                self.press(key, combo)
                self.assertTrue(self.wait_until(lambda: self.state_of_field()[2] < before), self.state_of_field())
        self.press("ctrl+0", "ctrl+0")
        self.assertTrue(self.wait_until(lambda: self.state_of_field()[2] == width), self.state_of_field())
        self.press("ctrl+KP_Subtract", "ctrl+-")
        self.assertTrue(self.wait_until(lambda: self.state_of_field()[2] > width), self.state_of_field())
        self.press("ctrl+KP_0", "ctrl+0")
        self.assertTrue(self.wait_until(lambda: self.state_of_field()[2] == width), self.state_of_field())
        # Full screen, and the menu bar goes with the window's frame: the
        # page gets the whole screen, and its old height back after.
        self.press("F11", "F11")
        self.assertTrue(self.wait_until(self.fullscreen))
        self.assertTrue(self.wait_until(lambda: self.state_of_field()[3] == 1200, 10.0), self.state_of_field())
        self.press("F11", "F11")
        self.assertTrue(self.wait_until(lambda: not self.fullscreen()))
        self.assertTrue(self.wait_until(lambda: self.state_of_field()[3] == height, 10.0), self.state_of_field())

    def test_the_pages_fullscreen_hides_the_menu_bar_too(self):
        self.open_keys_page()
        height = self.state_of_field()[3]
        self.click_in_page(self.wid, "document.documentElement.requestFullscreen();")
        self.assertTrue(self.wait_until(self.fullscreen, 10.0))
        self.assertTrue(self.wait_until(lambda: self.state_of_field()[3] == 1200, 10.0), self.state_of_field())
        self.command("document.exitFullscreen();")
        self.assertTrue(self.wait_until(lambda: not self.fullscreen(), 10.0))
        self.assertTrue(self.wait_until(lambda: self.state_of_field()[3] == height, 10.0), self.state_of_field())

    def test_history_and_reloading_keys(self):
        self.open_keys_page("?first")
        self.open_keys_page("?second")
        # Back and forward once the page has had the key and left it alone,
        # from a text field too.
        steps = [
            ("alt+Left", "alt+ArrowLeft", "?first"),
            ("alt+Right", "alt+ArrowRight", "?second"),
            ("XF86Back", "BrowserBack", "?first"),
            ("XF86Forward", "BrowserForward", "?second"),
        ]
        for key, combo, landed in steps:
            with self.subTest(key):
                _, reports = self.studio.mark()
                self.display.x(["xdotool", "key", "--clearmodifiers", key])
                if combo:
                    self.wait_report(reports, event="key", combo=combo)
                self.wait_report(reports, event="shown", href=KEYS + landed)
                self.display.x(["xdotool", "windowactivate", "--sync", str(self.wid)], check=False)
        # The mouse's back and forward buttons, before the page: WebKit hands
        # them to the page as left-button events, which a page may well
        # prevent with no thought of the history.
        for button, landed in [("8", "?first"), ("9", "?second")]:
            with self.subTest(button=button):
                _, reports = self.studio.mark()
                w, h, _ = self.display.geometry(self.wid)
                self.display.x(["xdotool", "mousemove", "--window", str(self.wid), str(w // 2), str(h // 2)])
                self.display.x(["xdotool", "click", button])
                self.wait_report(reports, event="shown", href=KEYS + landed)
        # Reloading past the caches asks the server afresh; F5 reloads as usual.
        for key, combo, bypass in [("F5", "F5", False), ("ctrl+r", "ctrl+r", False),
                                   ("ctrl+shift+r", "ctrl+shift+R", True), ("shift+F5", "shift+F5", True)]:
            with self.subTest(key):
                requests, reports = self.studio.mark()
                self.display.x(["xdotool", "windowactivate", "--sync", str(self.wid)], check=False)
                self.display.x(["xdotool", "key", "--clearmodifiers", key])
                self.wait_report(reports, event="key", combo=combo)
                self.wait_report(reports, event="keys-ready", href=KEYS + "?second")
                request = self.wait_request(requests, path="/keys", query="second")
                self.assertEqual(request.get("cache_control") == "no-cache", bypass, request)


    def test_a_page_that_prevents_the_history_keys_keeps_its_place(self):
        history_keys = [("alt+Left", "alt+ArrowLeft"), ("alt+Right", "alt+ArrowRight"),
                        ("XF86Back", "BrowserBack"), ("XF86Forward", "BrowserForward")]
        prevent = "?prevent=" + "%2C".join(combo.replace("+", "%2B") for _, combo in history_keys)
        self.open_keys_page(prevent)
        self.open_keys_page("?next")
        # Back to the page that prevents them: a page before it and one after.
        _, reports = self.studio.mark()
        self.command("history.back();")
        self.wait_report(reports, event="shown", href=KEYS + prevent)
        _, reports = self.studio.mark()
        for key, combo in history_keys:
            with self.subTest(key):
                self.display.x(["xdotool", "windowactivate", "--sync", str(self.wid)], check=False)
                self.assertIs(self.press(key, combo)["prevented"], True)
        # Had any of them stepped, another page would have shown by now.
        time.sleep(1.0)
        shown = [r for r in self.studio.snapshot("reports")[reports:] if r.get("event") in ("shown", "load")]
        self.assertEqual(shown, [])
        # A page back from the history's cache takes no more commands: load it afresh.
        self.press("F5", "F5")
        self.wait_report(reports, event="keys-ready", href=KEYS + prevent)


class FindInPage(KeysPage):
    """Ctrl+F, when the page leaves it alone, opens a search bar over the page."""

    def selection(self):
        """[selected text, its offset in the paragraph]"""
        _, reports = self.studio.mark()
        self.command("var s = window.getSelection(); window.__report({ event: 'found', value:"
                     " [String(s), s.anchorNode && s.anchorNode.parentNode && s.anchorNode.parentNode.id === 'text'"
                     " ? Math.min(s.anchorOffset, s.focusOffset) : -1] });")
        return self.wait_report(reports, event="found")["value"]

    def test_find_highlights_as_the_user_types_and_steps_through_the_matches(self):
        self.open_keys_page()
        self.command("document.getElementById('text').textContent = 'apple one, apple two, apple three';"
                     "document.activeElement.blur();")
        # The bar's count, as a screen reader reads it: the name of the label in the search bar.
        bar = next(n for n in self.accessible().walk() if n.role == "search")
        count = next(n for n in bar.walk() if n.role == "label")
        field = next(n for n in bar.walk() if n.role == "search box")
        self.assertNotIn(a11y.STATE_FOCUSED, field.states())
        _, reports = self.studio.mark()
        self.press("ctrl+f", "ctrl+f")
        # The page hears of the key before the app opens the bar (the web
        # view answers the app after the page's listeners ran): type once the
        # bar's field has the keyboard and the page has lost it.
        self.assertTrue(self.wait_until(lambda: a11y.STATE_FOCUSED in field.states()),
                        "the find field never took the keyboard")
        self.wait_report(reports, event="page-focus", focused=False)
        self.display.x(["xdotool", "type", "--delay", "50", "apple"])
        self.assertTrue(self.wait_until(lambda: self.selection() == ["apple", 0]),
                        "found %r; the page's reports since Ctrl+F: %r"
                        % (self.selection(), self.studio.snapshot("reports")[reports:]))
        self.assertTrue(self.wait_until(lambda: count.name == "3 matches"), count.name)
        for key, offset in [("Return", 11), ("Return", 22), ("shift+Return", 11), ("F3", 22), ("ctrl+g", 0),
                            ("ctrl+shift+g", 22), ("shift+F3", 11)]:
            with self.subTest(key):
                self.key(key)
                self.assertTrue(self.wait_until(lambda: self.selection() == ["apple", offset]), self.selection())
                self.assertEqual(count.name, "3 matches")
        # The count follows the search as it is typed.
        for typed, shown in [(" t", "2 matches"), ("h", "1 match"), ("x", "No matches")]:
            with self.subTest(typed=typed):
                self.display.x(["xdotool", "type", "--delay", "50", typed])
                self.assertTrue(self.wait_until(lambda: count.name == shown), count.name)
        # Escape closes the bar and the page has the keyboard again.
        _, reports = self.studio.mark()
        self.key("Escape")
        self.wait_report(reports, event="page-focus", focused=True)
        self.press("x", "x")

    def test_a_page_that_takes_ctrl_f_keeps_it(self):
        self.open_keys_page("?prevent=ctrl%2Bf")
        self.assertIs(self.press("ctrl+f", "ctrl+f")["prevented"], True)
        # No bar took the keyboard: the page's field still gets the typing.
        self.press("q", "q")
        self.assertEqual(self.state_of_field()[0], "helloq")

class MenuBarPage(KeysPage):
    """The menu bar as the user meets it (read through the accessibility
    tree, chosen with the keyboard). It is hidden until
    F10, or a lone Alt the page left alone, calls it up with its first menu
    open, and hides again once its menu is closed."""

    def bar(self):
        # The tree may lose a node while it is walked (the bar hiding): again.
        for _ in range(5):
            try:
                return next((n for n in self.accessible().walk() if n.role == "menu bar"), None)
            except RuntimeError:
                time.sleep(0.2)
        return next((n for n in self.accessible().walk() if n.role == "menu bar"), None)

    def open_entries(self, bar):
        """The entries of the bar's open menu (none when no menu is open)."""
        for menu in bar.children():
            if menu.role == "menu item" and a11y.STATE_EXPANDED in menu.states():
                return [n for n in menu.walk() if n.role == "menu item" and n.path != menu.path]
        return []

    def call_up(self, key="F10"):
        """Presses `key`; the bar, once it shows with a menu open."""
        self.display.x(["xdotool", "windowactivate", "--sync", str(self.wid)], check=False)
        self.key(key)
        deadline = time.monotonic() + harness.scaled(5.0)
        while True:
            bar = self.bar()
            if bar and self.open_entries(bar):
                return bar
            self.assertLess(time.monotonic(), deadline, "%s did not show the menu bar with a menu open: %r" % (
                key, bar and [(n.role, n.name, sorted(n.states())) for n in bar.walk()]))
            time.sleep(0.2)

    def assert_hidden_with_the_page_in_front(self):
        """No bar, the page's whole 900 rows, and the page's field has the keyboard."""
        self.assertTrue(self.wait_until(lambda: self.bar() is None, 5.0), "the menu bar stayed")
        self.assertTrue(self.wait_until(lambda: self.state_of_field()[3] == 900, 5.0), self.state_of_field())
        before = self.state_of_field()[0]
        self.key("x")
        self.assertTrue(self.wait_until(lambda: self.state_of_field()[0] == before + "x", 5.0),
                        "typing did not reach the page: %r" % self.state_of_field())

    def maximized(self):
        state = self.display.x(["xprop", "-id", str(self.wid), "_NET_WM_STATE"], check=False)
        return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state

    def escape(self):
        self.key("Escape")
        self.assertTrue(self.wait_until(lambda: self.bar() is None, 5.0), "the menu bar stayed")

    def open_by_keys(self, index, title):
        """F10, then Right to the menu at `index`: its entries."""
        bar = self.call_up()
        for _ in range(index):
            self.key("Right")
        # The menu shows as open before its entries are in the tree (a slow
        # machine): wait for them too, so that an empty menu is one that
        # stayed empty.
        deadline = time.monotonic() + harness.scaled(5.0)
        while True:
            open_menu = [m.name for m in bar.children() if a11y.STATE_EXPANDED in m.states()]
            entries = self.open_entries(bar) if open_menu == [title] else []
            if entries or time.monotonic() > deadline:
                self.assertEqual(open_menu, [title])
                return entries
            time.sleep(0.2)


class TheMenuBar(MenuBarPage):
    def test_every_menu_has_items_and_window_maximize_maximizes(self):
        self.open_keys_page()
        self.assertIsNone(self.bar(), "the menu bar shows before it is called up")
        titles = [n.name for n in self.call_up().children() if n.role == "menu item"]
        self.escape()
        for index, title in enumerate(titles):
            with self.subTest(title):
                entries = self.open_by_keys(index, title)
                self.assertNotEqual(entries, [], "the %s menu opened empty" % title)
                self.escape()
        # Window's Maximize, not a Zoom that could be taken for View's Zoom In.
        entries = self.open_by_keys(titles.index("Window"), "Window")
        self.assertEqual([n.name for n in entries], ["Minimize", "Maximize"])
        self.assertFalse(self.maximized())
        for _ in range(len(entries)):
            if a11y.STATE_FOCUSED in entries[1].states():
                break
            self.key("Down")
        self.assertIn(a11y.STATE_FOCUSED, entries[1].states())
        self.key("Return")
        self.assertTrue(self.wait_until(self.maximized), "Maximize did not maximize the window")
        self.assertTrue(self.wait_until(lambda: self.bar() is None, 5.0), "the menu bar stayed after the item")
        # No Help menu: GNOME applications keep About in the application's
        # own menu, and a Help menu would have had nothing in it.
        self.assertEqual(titles, ["Korvane", "File", "Edit", "View", "Window"])


class HiddenMenuBar(MenuBarPage):
    """The bar's keys, on a launch of their own (TheMenuBar leaves its window
    maximized)."""

    def test_f10_shows_the_bar_and_its_items_act_by_keys(self):
        self.open_keys_page()
        self.assertEqual(self.state_of_field()[2:], [1440, 900])
        _, reports = self.studio.mark()
        # F10: the first menu is open with the keyboard in it.
        bar = self.call_up("F10")
        entries = self.open_entries(bar)
        self.assertIn("About Korvane", [n.name for n in entries])
        # Right to the next menus, down to an item, Return: View's Toggle
        # Full Screen (the third Right from Korvane).
        for key in ["Right", "Right", "Right"]:
            self.key(key)
            time.sleep(0.3)
        self.assertTrue(self.wait_until(
            lambda: "Toggle Full Screen" in [n.name for n in self.open_entries(bar)], 5.0),
            [n.name for n in self.open_entries(bar)])
        view = self.open_entries(bar)
        for _ in range(len(view)):
            if a11y.STATE_FOCUSED in view[0].states():
                break
            self.key("Down")
        self.key("Return")
        self.assertTrue(self.wait_until(self.fullscreen, 10.0), "the menu item did not act")
        self.assertTrue(self.wait_until(lambda: self.state_of_field()[3] == 1200, 10.0), self.state_of_field())
        self.assertIsNone(self.bar(), "the menu bar shows in full screen")
        # The page has the keyboard: F11 reaches it, then leaves full screen.
        self.press("F11", "F11")
        self.assertTrue(self.wait_until(lambda: not self.fullscreen(), 10.0))
        self.assert_hidden_with_the_page_in_front()
        # F10 itself never reached the page.
        self.assertEqual([r["combo"] for r in self.studio.snapshot("reports")[reports:]
                          if r.get("event") == "key" and r["combo"] == "F10"], [])

    def test_the_open_menus_items_act_by_their_mnemonics(self):
        self.open_keys_page()
        # A lone Alt opens Korvane; its About item's mnemonic shows the dialog.
        self.call_up("alt")
        time.sleep(0.4)
        self.key("a")
        self.assertTrue(self.wait_until(lambda: len(self.display.client_windows()) == 2, 10.0), "no About dialog")
        self.key("Escape")
        self.assertTrue(self.wait_until(lambda: self.display.client_windows() == [self.wid], 10.0))
        self.display.x(["xdotool", "windowactivate", "--sync", str(self.wid)], check=False)
        self.assert_hidden_with_the_page_in_front()

    def test_a_lone_alt_shows_the_bar_after_the_page_and_a_second_one_hides_it(self):
        self.open_keys_page()
        _, reports = self.studio.mark()
        bar = self.call_up("alt")
        self.assertEqual([n.name for n in bar.children() if n.role == "menu item"],
                         ["Korvane", "File", "Edit", "View", "Window"])
        # The page had Alt first, and left it alone.
        self.assertIs(self.wait_report(reports, event="key", combo="Alt")["prevented"], False)
        self.escape()
        self.assert_hidden_with_the_page_in_front()
        self.call_up("alt")
        self.key("alt")
        self.assert_hidden_with_the_page_in_front()
        # F10 closes it too, whichever key called it up.
        self.call_up("alt")
        self.key("F10")
        self.assert_hidden_with_the_page_in_front()

    def test_alt_held_for_a_shortcut_calls_nothing_up(self):
        self.open_keys_page("?first")
        self.open_keys_page("?second")
        self.key("alt+ctrl+z")
        self.key("alt+z")
        time.sleep(1.0)
        self.assertIsNone(self.bar(), "Alt with another key called the menu bar up")
        # Back and forward as a user presses them: Alt, then the arrow at
        # once, both held a moment (the page hands Alt's press back meanwhile).
        for arrow, landed in [("Left", "?first"), ("Right", "?second")]:
            with self.subTest(arrow):
                _, reports = self.studio.mark()
                self.display.x(["xdotool", "windowactivate", "--sync", str(self.wid)], check=False)
                self.display.x(["xdotool", "keydown", "alt+" + arrow, "sleep", "0.3", "keyup", "alt+" + arrow])
                self.wait_report(reports, event="shown", href=KEYS + landed)
                time.sleep(1.0)
                self.assertIsNone(self.bar(), "Alt+%s called the menu bar up" % arrow)
        self.display.x(["xdotool", "windowactivate", "--sync", str(self.wid)], check=False)
        self.state_of_field("hello")
        self.assert_hidden_with_the_page_in_front()

    def test_a_page_that_prevents_alt_keeps_it_and_f10_still_calls_the_bar_up(self):
        self.open_keys_page("?prevent=all")
        _, reports = self.studio.mark()
        self.display.x(["xdotool", "windowactivate", "--sync", str(self.wid)], check=False)
        self.assertIs(self.press("alt", "Alt")["prevented"], True)
        time.sleep(1.0)
        self.assertIsNone(self.bar(), "a lone Alt the page prevented called the menu bar up")
        self.call_up("F10")
        self.escape()
        self.assertEqual([r["combo"] for r in self.studio.snapshot("reports")[reports:]
                          if r.get("event") == "key" and r["combo"] == "F10"], [], "F10 reached the page")


class ReservedKeys(E2ETest):
    """Ctrl+W and Ctrl+Q act before the page: no page can keep the user in."""

    def end_with(self, key):
        _, launched = self.studio.mark()
        run, first = self.launch_and_wait_first(KEYS + "?prevent=all")
        self.addCleanup(run.stop)
        self.assertIsNotNone(first)
        self.wait_report(launched, event="keys-ready", href=KEYS + "?prevent=all")
        wid = run.main_window()
        self.display.x(["xdotool", "windowactivate", "--sync", str(wid)], check=False)
        self.assertTrue(self.wait_until(
            lambda: self.display.x(["xdotool", "getwindowfocus"], check=False).strip() == str(wid), 20.0))
        _, reports = self.studio.mark()
        self.display.x(["xdotool", "key", "--clearmodifiers", "ctrl+z"])
        self.wait_report(reports, event="key", combo="ctrl+z", prevented=True)
        self.display.x(["xdotool", "key", "--clearmodifiers", key])
        try:
            status = run.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.fail("%s did not end the app" % key)
        self.assertEqual(status, 0)

    def test_ctrl_w_closes_whatever_the_page_prevents(self):
        self.end_with("ctrl+w")

    def test_ctrl_q_quits_whatever_the_page_prevents(self):
        self.end_with("ctrl+q")


if __name__ == "__main__":
    harness.main()

