"""The demo site's ad slots as a reader sees them in headless Chromium, with
the real server, the platform's loader and the demo Prebid bidder: the
header-bidding page's sidebar creative fills its slot, unclipped; the
article's sponsored banner sits centred under its label and its click opens
the advertiser's landing page."""

import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "deploy", "demo"))

from demo_site import DemoSiteTest, can_run  # noqa: E402
from demo_bidder import LANDING  # noqa: E402

# The sponsored placement's two Prebid sources and the demo bidder's tags.
PREBID_SOURCES = {"77cb77e3-8e17-43da-a662-c364edd091f6": "1bb2077d-fb3e-41f8-ad1f-45916a204439",
                  "067c6525-28d1-4a23-8e7f-7e28ab300193": "52b65f1f-3248-486d-ba1b-ffab1fdae006"}


@unittest.skipUnless(can_run(), "needs the test services, Chromium, playwright-core and the web build")
class DemoLayoutTest(DemoSiteTest):
    @classmethod
    def setUpClass(cls):
        cls.start_video_site()
        bidder = cls.start_demo_bidder({"52b65f1f-3248-486d-ba1b-ffab1fdae006": 1.5})
        for source, tag in PREBID_SOURCES.items():
            cls.redis.cli("HSET", f"Adsource_{source}", "src_obj",
                          json.dumps({"bidder": "tovira", "params": {"tag_id": tag, "server": bidder}}))
        run = subprocess.run(["node", os.path.join(HERE, "visit_demo_layout.mjs"), f"https://127.0.0.1:{cls.site_port}"],
                             capture_output=True, text=True, timeout=240)
        if run.returncode != 0:
            raise RuntimeError(run.stderr)
        cls.seen = json.loads(run.stdout)

    def setUp(self):
        self.assertNotIn("failure", self.seen, json.dumps(self.seen, indent=1))
        self.assertEqual(self.seen["errors"], [])

    def assertWithin(self, inner, outer):
        self.assertGreaterEqual(inner["x"], outer["x"] - 0.5, (inner, outer))
        self.assertGreaterEqual(inner["y"], outer["y"] - 0.5, (inner, outer))
        self.assertLessEqual(inner["x"] + inner["width"], outer["x"] + outer["width"] + 0.5, (inner, outer))
        self.assertLessEqual(inner["y"] + inner["height"], outer["y"] + outer["height"] + 0.5, (inner, outer))

    def test_sidebar_creative_fills_its_slot_unclipped(self):
        creative, slot = self.seen["sidebar"]["creative"], self.seen["sidebar"]["slot"]
        self.assertEqual((creative["width"], creative["height"]), (300, 250))
        self.assertWithin(creative, slot)

    def test_sponsored_banner_is_centred_and_links_to_its_landing_page(self):
        sponsored = self.seen["sponsored"]
        creative, section = sponsored["creative"], sponsored["section"]
        self.assertEqual((creative["width"], creative["height"]), (300, 250))
        self.assertWithin(creative, sponsored["frame"])
        self.assertAlmostEqual(creative["x"] + creative["width"] / 2, section["x"] + section["width"] / 2, delta=1)
        self.assertEqual(sponsored["href"], LANDING)
        # A new tab asked for the landing page (on another host, which the
        # closed network refuses).
        self.assertTrue(self.seen["opened"])
        self.assertIn(LANDING, self.seen["external"])


if __name__ == "__main__":
    unittest.main()
