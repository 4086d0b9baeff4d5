"""The page runtime hands the page CMP's consent to the server: on a page
with stub TCF and US Privacy CMPs in headless Chromium, a passback's retry
carries both, and the server reads the consent string as consent."""

import json
import os
import re
import subprocess
import unittest
import urllib.parse

from demo_site import HERE, DemoSiteTest, can_run
import test_page_runtime
from test_page_runtime import RUNTIME

with open(os.path.join(HERE, "..", "unit", "privacy", "tcf_fixtures.json")) as fixtures:
    CONSENTED = json.load(fixtures)[0]["text"]

# The standard stubs' answers: the UI first, then the visitor's choice.
CMP = ("<script>window.__tcfapi = function (command, version, callback) {"
       " if (command !== 'addEventListener') return;"
       " callback({eventStatus: 'cmpuishown', gdprApplies: true, listenerId: 1}, true);"
       " setTimeout(function () { callback({eventStatus: 'useractioncomplete', gdprApplies: true,"
       f" tcString: '{CONSENTED}', listenerId: 1}}, true); }}, 50); }};"
       " window.__uspapi = function (command, version, callback) {"
       " callback({version: 1, uspString: '1YNN'}, true); };</script>")


@unittest.skipUnless(can_run() and os.path.exists(RUNTIME), "needs Chromium, the services and the web build")
class RuntimeConsentTest(DemoSiteTest):
    @classmethod
    def setUpClass(cls):
        cls.start_demo_site()

    passback_tag = test_page_runtime.PageRuntimeTest.passback_tag
    runtime_page = test_page_runtime.PageRuntimeTest.runtime_page

    def consented(self):
        found = re.search(r'^tovira_privacy_requests_total\{state="consented"\} (\S+)$',
                          self.server.admin_get("/metrics"), re.M)
        return float(found.group(1)) if found else 0.0

    def test_a_retry_carries_the_page_cmps_consent(self):
        tag = self.passback_tag()
        page = self.runtime_page("consent.html", tag, head=CMP)
        before = self.consented()
        run = subprocess.run(["node", os.path.join(HERE, "visit_runtime.mjs"), page],
                             capture_output=True, text=True, timeout=180)
        self.assertEqual(run.returncode, 0, run.stderr)
        seen = json.loads(run.stdout)
        self.assertNotIn("failure", seen, json.dumps(seen, indent=1))
        retries = [u for u in seen["adRequests"] if f"tagid={tag}" in u and "Is_vastretry=yes" in u]
        self.assertEqual(len(retries), 1, seen["adRequests"])
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(retries[0]).query)
        self.assertEqual((query["gdpr"], query["gdpr_consent"], query["us_privacy"]),
                         (["1"], [CONSENTED], ["1YNN"]))
        # The two requests of the page's own tags said nothing; the retry
        # is the one read as consented.
        self.assertGreaterEqual(self.consented(), before + 1)


if __name__ == "__main__":
    unittest.main()
