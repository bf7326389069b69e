"""The navigation policy, on one launch of the app with a recording opener.

The studio is http://studio.test/; the checkout host is the build's
CHECKOUT_HOST. Both are answered by the stand-in studio (the app's proxy),
which also shows which addresses the web view actually requested: a refused
address must never be requested at all.
"""

import time
import urllib.parse

import harness
from harness import E2ETest, json_string

STUDIO = "http://studio.test/"
HOME = "http://studio.test/home"


class NavigationPolicy(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.run_, cls.first = cls.launch_and_wait_first(HOME)
        cls.wid = cls.run_.main_window()

    def setUp(self):
        self.assertIsNotNone(self.first, "the first page never reported")
        # Every case starts on a fresh studio page.
        self.page = self.goto(HOME + "?case=" + self.id().rsplit(".", 1)[-1])["pageId"]

    # ---- helpers ----
    def assert_opened(self, action, expected_url, never_requested_host=None):
        """`action` is refused in the window and `expected_url` goes to the
        opener; the page stays and the host is never contacted."""
        requests, _ = self.studio.mark()
        opened_before = len(self.run_.opened())
        self.command(action)
        opened = self.run_.wait_opened(opened_before + 1)
        self.assertEqual(opened[opened_before:], [expected_url])
        self.assertEqual(self.ping(), self.page, "the page did not stay")
        if never_requested_host:
            self.assertEqual([r for r in self.requests_since(requests) if r["host"] == never_requested_host], [])

    def assert_stays(self, action, href):
        opened_before = len(self.run_.opened())
        _, reports = self.studio.mark()
        self.command(action)
        report = self.wait_load(href, reports)
        self.assertEqual(self.run_.opened()[opened_before:], [])
        return report

    # ---- staying inside ----
    def test_studio_addresses_stay(self):
        self.assert_stays("__clickLink('http://studio.test:80/explicit-port?x=1#f');",
                          "http://studio.test/explicit-port?x=1#f")
        self.assert_stays("__submitForm('/form-target', 'get', 'q', 'v');", "http://studio.test/form-target?q=v")
        self.assert_stays("location.assign('/assigned#frag');", "http://studio.test/assigned#frag")

    def test_checkout_host_stays_over_either_scheme_and_any_port(self):
        host = self.session.checkout_host
        self.assert_stays("__clickLink('http://%s/pay/cs_test_1?x=1');" % host, "http://%s/pay/cs_test_1?x=1" % host)
        self.assert_stays("location.href = 'http://%s:8443/other';" % host, "http://%s:8443/other" % host)
        self.assert_stays("location.href = %s;" % json_string(HOME), HOME)
        # HTTPS cannot be answered here, so in a frame: the attempt to connect
        # shows that the rule let it through.
        requests, _ = self.studio.mark()
        self.command("__addFrame('https://%s/embedded');" % host)
        self.wait_request(requests, method="CONNECT", host=host, port=443)
        self.assertEqual(self.run_.opened(), [])

    def test_about_data_and_blob_stay(self):
        _, reports = self.studio.mark()
        self.command("__addFrame('about:blank', 'blank');")
        self.assertEqual(self.wait_report(reports, event="frame-load", id="blank")["seen"], "about:blank")
        self.command("__addFrame('data:text/html,<script>parent.postMessage(\"data-frame\", \"*\")</script>', 'data');")
        self.wait_report(reports, event="message", data="data-frame")
        self.command("var b = new Blob(['<script>parent.postMessage(\"blob-frame\", \"*\")</script>'],"
                     " { type: 'text/html' }); __addFrame(URL.createObjectURL(b), 'blob');")
        self.wait_report(reports, event="message", data="blob-frame")
        self.assertEqual(self.run_.opened(), [])
        self.assertEqual(self.ping(), self.page)

    # ---- out to the browser ----
    def test_other_scheme_port_or_subdomain_goes_to_the_browser(self):
        self.assert_opened("__clickLink('https://studio.test/secure');", "https://studio.test/secure")
        self.assert_opened("__clickLink('http://studio.test:8080/port');", "http://studio.test:8080/port")
        self.assert_opened("location.href = 'http://sub.studio.test/x';", "http://sub.studio.test/x",
                           "sub.studio.test")
        self.assert_opened("__clickLink('http://sub.%s/pay');" % self.session.checkout_host,
                           "http://sub.%s/pay" % self.session.checkout_host, "sub." + self.session.checkout_host)
        self.assert_opened("__submitForm('http://foreign.test/form', 'get', 'q', '1');",
                           "http://foreign.test/form?q=1", "foreign.test")
        self.assert_opened("__submitForm('http://foreign.test/post', 'post', 'q', '1');",
                           "http://foreign.test/post", "foreign.test")
        # (A refused https address may still see a CONNECT: WebKit preconnects
        # to a top-level target while the policy decision is pending. No
        # request is ever sent through it.)

    def test_foreign_iframe_is_refused_and_opened(self):
        self.assert_opened("__addFrame('http://foreign.test/frame', 'foreign');", "http://foreign.test/frame",
                           "foreign.test")

    def test_server_redirect_to_a_foreign_host_is_refused_and_opened(self):
        requests, _ = self.studio.mark()
        self.assert_opened("__clickLink('/redirect?to=' + encodeURIComponent('http://foreign.test/redirected?a=1'));",
                           "http://foreign.test/redirected?a=1", "foreign.test")
        # The studio's own redirect was requested: it is the redirect, not the
        # link, that the rule refused.
        self.wait_request(requests, path="/redirect", host="studio.test")

    def test_redirect_within_the_studio_stays(self):
        self.assert_stays("__clickLink('/redirect?to=' + encodeURIComponent('/landed'));", "http://studio.test/landed")

    def test_meta_refresh_to_a_foreign_host_is_refused_and_opened(self):
        _, reports = self.studio.mark()
        self.command("location.href = '/meta?to=' + encodeURIComponent('http://foreign.test/refreshed');")
        meta = self.wait_report(reports, event="load", frame="top", href="http://studio.test/meta?to=http%3A%2F%2Fforeign.test%2Frefreshed")
        self.page = meta["pageId"]
        opened = self.run_.wait_opened(1)
        self.assertEqual(opened, ["http://foreign.test/refreshed"])
        self.assertEqual(self.ping(), self.page)
        self.assertEqual([r for r in self.studio.snapshot("requests") if r["host"] == "foreign.test"], [])

    # ---- refused, nothing opened ----
    def test_other_schemes_are_refused_with_nothing_opened(self):
        requests, _ = self.studio.mark()
        for href in ("mailto:team@studio.test", "tel:+15551234567", "file:///etc/hostname",
                     "korvane://auth/callback?token=abcdefghijklmnopqrstuvwx"):
            self.command("__clickLink(%s);" % json_string(href))
        self.command("location.href = 'file:///etc/hostname';")
        time.sleep(1.0)
        self.assertEqual(self.ping(), self.page)
        self.assertEqual(self.run_.opened(), [])
        self.assertEqual(self.requests_since(requests), [])
        self.assertEqual(self.run_.stderr_lines(), [])

    # ---- new windows: always the browser, never a second window ----
    def click(self, code):
        self.click_in_page(self.wid, code)

    def assert_single_window(self):
        time.sleep(0.5)
        titled = [w for w in self.display.client_windows()]
        self.assertEqual(titled, [self.wid])

    def test_window_open_with_a_studio_address_opens_in_the_browser(self):
        requests, _ = self.studio.mark()
        self.click("window.__result = window.open('http://studio.test/popup');"
                   " window.__report({ event: 'open-result', isNull: window.__result === null });")
        self.assertEqual(self.run_.wait_opened(1), ["http://studio.test/popup"])
        self.assert_single_window()
        self.assertEqual(self.ping(), self.page)
        self.assertEqual([r for r in self.requests_since(requests) if r["path"] == "/popup"], [])

    def test_target_blank_link_opens_in_the_browser(self):
        self.click("__clickLink('http://studio.test/blank-target', '_blank');")
        self.assertEqual(self.run_.wait_opened(1), ["http://studio.test/blank-target"])
        self.assert_single_window()
        self.assertEqual(self.ping(), self.page)

    def test_popups_without_a_user_gesture_reach_the_opener_once(self):
        cases = [
            ("after a fetch", "fetch('/__report', { method: 'POST', body: '{}' })"
             ".then(function () { window.open('http://studio.test/after-fetch'); });",
             "http://studio.test/after-fetch"),
            ("from a timer", "setTimeout(function () { window.open('http://studio.test/from-timer'); }, 10);",
             "http://studio.test/from-timer"),
            ("a script's click()", "__clickLink('http://studio.test/script-click', '_blank');",
             "http://studio.test/script-click"),
            ("a script's submit()", "var f = document.createElement('form'); f.action = '/form-popup';"
             " f.target = '_blank'; var i = document.createElement('input'); i.name = 'q'; i.value = '1';"
             " f.appendChild(i); document.body.appendChild(f); f.submit();",
             "http://studio.test/form-popup?q=1"),
        ]
        for name, code, url in cases:
            with self.subTest(case=name):
                # Without a gesture a page opens at most one address per two
                # seconds (test_keyboard.py shows the limit itself).
                time.sleep(2.1)
                before = len(self.run_.opened())
                self.command(code)
                self.assertEqual(self.run_.wait_opened(before + 1)[before:], [url])
                time.sleep(0.5)
                self.assertEqual(self.run_.opened_urls()[before:], [url], "opened more than once")
                self.assert_single_window()
                self.assertEqual(self.ping(), self.page)

    def redirect_to(self, target):
        """A studio link whose server answer redirects to `target`."""
        requests, reports = self.studio.mark()
        self.command("__clickLink('/redirect?to=' + encodeURIComponent(%s));" % json_string(target))
        self.wait_request(requests, path="/redirect")
        return reports

    def assert_not_stuck(self, tag):
        self.page = self.goto(HOME + "?after=" + tag)["pageId"]

    def test_redirects_to_other_schemes_keep_the_studio_page(self):
        # javascript: is refused before anything replaces the page; data: and
        # about: are ended by WebKit after it has put an empty document in the
        # page's place, and the page comes back from the back-forward cache:
        # the same document, its state kept.
        for target in ("javascript:window.__report({event:'ran'})",
                       "data:text/html,<b>replaced</b>",
                       "about:blank"):
            with self.subTest(target=target[:10]):
                reports = self.redirect_to(target)
                time.sleep(1.0)
                self.assertEqual(self.ping(), self.page, "not the same document")
                self.assertIsNone(self.studio.wait_for("reports", lambda r: r.get("event") in ("ran", "load"), 0.1,
                                                       reports))
                self.assert_not_stuck(target[:4])
        self.assertEqual(self.run_.opened(), [])

    def test_redirect_to_a_file_address_brings_the_studio_page_back(self):
        # WebKit ends the page's process itself on this redirect (it takes the
        # file: address from the page's process for an attack); the window
        # loads the page it showed again instead of staying blank.
        shown = HOME + "?case=" + self.id().rsplit(".", 1)[-1]
        reports = self.redirect_to("file:///etc/hostname")
        again = self.wait_load(shown, reports)
        self.assertNotEqual(again["pageId"], self.page)
        self.page = again["pageId"]
        self.assertEqual(self.ping(), self.page)
        self.assert_not_stuck("file")
        self.assertEqual(self.run_.opened(), [])
        self.assertEqual(self.run_.stderr_lines(), [])

    def test_window_open_of_another_scheme_opens_nothing(self):
        self.click("window.open('mailto:team@studio.test');")
        self.assert_single_window()
        time.sleep(0.5)
        self.assertEqual(self.run_.opened(), [])

    def tearDown(self):
        # Each case reads the opener's record from empty.
        try:
            import os

            os.remove(self.run_.record)
        except FileNotFoundError:
            pass


class OpenerMissing(E2ETest):
    """No `xdg-open` anywhere on PATH: one line per refused web address."""

    MESSAGE = "korvane: could not open %s in a browser (No such file or directory)"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.run_, cls.first = cls.launch_and_wait_first(HOME, opener="missing")
        cls.wid = cls.run_.main_window()

    def test_one_message_line_per_refused_web_address(self):
        self.assertIsNotNone(self.first, "the first page never reported")
        page = self.ping()
        expected = []

        def refused(action, url):
            self.command(action)
            if url:
                expected.append(self.MESSAGE % url)
            lines = self.run_.wait_stderr_lines(len(expected))
            self.assertEqual(lines, expected)

        refused("__clickLink('http://foreign.test/a?x=1#f');", "http://foreign.test/a?x=1#f")
        refused("location.href = 'https://sub.studio.test/b';", "https://sub.studio.test/b")
        refused("__addFrame('http://foreign.test/frame');", "http://foreign.test/frame")
        refused("__clickLink('mailto:team@studio.test');", None)
        refused("__clickLink('/redirect?to=' + encodeURIComponent('http://foreign.test/r'));", "http://foreign.test/r")
        self.click_in_page(self.wid, "window.open('http://studio.test/popup');")
        expected.append(self.MESSAGE % "http://studio.test/popup")
        self.assertEqual(self.run_.wait_stderr_lines(len(expected)), expected)

        # Exactly one line each, and the window kept its page.
        time.sleep(1.0)
        self.assertEqual(self.ping(), page)
        self.assertEqual(self.run_.stderr_lines(), expected)
        self.assertEqual([r for r in self.studio.snapshot("requests") if r["host"] != "studio.test"], [])


if __name__ == "__main__":
    harness.main()
