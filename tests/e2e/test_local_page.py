"""The bridge as a page of the app's own origin sees it, in a test copy of the
app whose local content holds a page with a script (local_frontend/probe.html):
the page is reached from the studio, asks the bridge, and comes back to the
studio with the answers in its address."""

import json
import urllib.parse

import harness
from harness import E2ETest

HOME = "http://studio.test/home"
PROBE = "korvane-app://localhost/probe.html"


class LocalOrigin(E2ETest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.run_, cls.first = cls.launch_and_wait_first(HOME)

    def test_application_commands_skip_the_grants_and_module_commands_do_not(self):
        self.assertIsNotNone(self.first, "the first page never reported")
        requests, reports = self.studio.mark()
        probe = PROBE + "?back=" + urllib.parse.quote(HOME, safe="")
        self.command("location.href = %s;" % harness.json_string(probe))
        back = self.studio.wait_for(
            "reports", lambda r: r.get("event") == "load" and r.get("href", "").startswith(HOME + "?local="), 30,
            reports)
        self.assertIsNotNone(back, "the local page never came back: %r" % self.studio.snapshot("reports")[reports:])
        answer = json.loads(urllib.parse.parse_qs(urllib.parse.urlsplit(back["href"]).query)["local"][0])
        self.assertEqual(answer["href"], probe)
        self.assertEqual(answer["results"], [
            # No application command is registered: past the grants (local
            # content is exempt for them) to "not found".
            ["rejected", "Command open_project not found"],
            # Module commands have no exemption: the empty grants refuse them.
            ["rejected", "Command plugin:updater|check not allowed by ACL"],
            ["rejected", "Command plugin:nosuch|thing not allowed by ACL"],
        ])
        # No update check left the app, and nothing went to the browser.
        self.assertEqual([r for r in self.requests_since(requests) if r["host"] != "studio.test"], [])
        self.assertEqual(self.run_.opened(), [])
        self.assertEqual(self.run_.stderr_lines(), [])


if __name__ == "__main__":
    harness.main()
