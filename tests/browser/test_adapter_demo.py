"""The header-bidding demo page in headless Chromium: a publisher page with
its own Prebid.js (the platform's loader build with the bidder adapter) gets
the platform's bid from the real server's "/Adapter", renders it, and the
rendered ad's impression is stored in ClickHouse."""

import json
import os
import subprocess
import sys
import unittest
import urllib.parse
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))

sys.path.insert(0, HERE)
import test_demo_page  # noqa: E402
from demo_site import DemoSiteTest, can_run, wait_rows  # noqa: E402

SIDEBAR_UNIT = "876551a4-05b5-4e42-80c3-4a603b20b60c"
SIDEBAR_TAG = "ff93160d-427f-487a-9aa1-c521c8052131"
HOUSE_BANNER = test_demo_page.HOUSE_BANNER
PUBLISHER = test_demo_page.PUBLISHER


@unittest.skipUnless(can_run() and os.path.exists(os.path.join(ROOT, "build", "web", "lib", "Tovira.js")),
                     "needs the test services, Chromium, playwright-core and the web build")
class AdapterDemoTest(DemoSiteTest):
    # The demo site, server and Redis as for the article page.
    @classmethod
    def setUpClass(cls):
        cls.start_demo_site()

    def test_prebid_auction_renders_the_platforms_bid_and_its_impression_is_stored(self):
        out = subprocess.run(
            ["node", os.path.join(HERE, "visit_adapter.mjs"), f"https://127.0.0.1:{self.site_port}/adapter.html"],
            check=True, capture_output=True, text=True, timeout=180).stdout
        seen = json.loads(out)
        self.assertNotIn("failure", seen, json.dumps(seen, indent=1))
        page = seen["cases"]["page"]
        self.assertNotIn("failure", page, json.dumps(page, indent=1))
        self.assertEqual(page["errors"], [])

        # The page's auction asked the platform once, for its tag.
        self.assertEqual(len(page["adapterCalls"]), 1, page["adapterCalls"])
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(page["adapterCalls"][0]).query)
        self.assertEqual(query["tag_id"], [SIDEBAR_TAG])
        self.assertEqual(query["loc"], [f"https://127.0.0.1:{self.site_port}/adapter.html"])
        # The page's consent, as its consent tools hold it: outside the GDPR's
        # scope (so no consent string) and a US privacy string.
        self.assertEqual((query["gdpr"], query["us_privacy"]), (["0"], ["1YNN"]))
        self.assertNotIn("gdpr_consent", query)

        # The house banner's price, 500 won, in dollars at the demo rate.
        bid = page["bid"]
        self.assertEqual(bid["bidder"], "tovira")
        self.assertEqual(bid["currency"], "USD")
        self.assertAlmostEqual(bid["cpm"], round(500 / 1318.55, 6), places=6)
        self.assertEqual((bid["width"], bid["height"], bid["creativeId"]), (300, 250, HOUSE_BANNER))
        self.assertTrue(page["report"].startswith("won by tovira"), page["report"])

        creative = page["creative"]
        self.assertEqual(creative["src"],
                         f"https://127.0.0.1:{self.cdn_port}/creatives/images/hanbit_plus_300x250.svg")
        self.assertEqual((creative["width"], creative["height"], creative["naturalWidth"]), (300, 250, 300))

        impression = urllib.parse.parse_qs(urllib.parse.urlsplit(page["impression"]["url"]).query)
        self.assertEqual(page["impression"]["status"], 200)
        self.assertEqual(impression["adsource_id"], [HOUSE_BANNER])
        request_id = impression["req_id"][0]
        self.assertEqual(uuid.UUID(request_id).version, 4)
        rows = wait_rows(f"SELECT * FROM tv_data_bkt_m WHERE request_id = toUUID('{request_id}')")
        self.assertEqual(len(rows), 1, rows)
        self.assertEqual((rows[0]["adsource_id"], rows[0]["adunit_id"], rows[0]["publisher_id"]),
                         (HOUSE_BANNER, SIDEBAR_UNIT, PUBLISHER))
        self.assertEqual(rows[0]["imp_count"], 1)


if __name__ == "__main__":
    unittest.main()
