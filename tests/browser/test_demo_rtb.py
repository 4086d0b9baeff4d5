"""A reader of the demo publisher page in headless Chromium: the RTB
placement shows the demo SSP service's banner (over TLS, trusted through
ssp_ca_file), and its impression, viewable impression and click arrive in
ClickHouse as rows of that request, with the auction's request, response
and win rows."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from demo_site import ROOT, DemoSiteTest, can_run, wait_listening, wait_rows  # noqa: E402
from harness import free_port, make_certificate  # noqa: E402

RTB_SOURCE = "a0000005-0b1c-4d2e-8f3a-4b5c6d7e8f90"
RTB_UNIT = "69d1dd6b-4df6-4700-8dd3-3b177555cd1f"
RTB_TAG = "55dcd5ca-ee62-4001-9919-fd3461cbb2ee"
PUBLISHER = "5f2c1a3e-8d4b-4c6f-9a1e-2b3c4d5e6f70"


@unittest.skipUnless(can_run(), "needs node, Chromium, playwright-core (scripts/setup.sh) and the test services")
class DemoRtbTest(DemoSiteTest):
    @classmethod
    def setUpClass(cls):
        directory = tempfile.mkdtemp(prefix="tovira-demo-ssp-")
        cls.addClassCleanup(shutil.rmtree, directory, ignore_errors=True)
        cert, key = make_certificate(directory)
        port = free_port()
        cls.ssp = subprocess.Popen(["python3", os.path.join(ROOT, "deploy", "demo", "demo_ssp.py"),
                                    str(port), cert, key])
        cls.addClassCleanup(cls.ssp.wait, timeout=10)
        cls.addClassCleanup(cls.ssp.terminate)
        wait_listening(port, "the demo SSP service")
        cls.start_demo_site({"ssp_mainpath": f"https://127.0.0.1:{port}/openrtb", "ssp_ca_file": cert})

    def test_reader_sees_the_rtb_banner_and_its_events_are_stored(self):
        seen = self.visit("visit_demo_rtb.mjs")
        self.assertEqual(seen["errors"], [])
        self.assertIn("Demo SSP banner", seen["ad"]["text"])
        self.assertEqual((seen["ad"]["width"], seen["ad"]["height"]), (300, 250))
        self.assertTrue(seen["ad"]["belowTheFold"], "the test needs the ad out of view at first")

        impression = urllib.parse.parse_qs(urllib.parse.urlsplit(seen["impression"]["url"]).query)
        self.assertEqual(seen["impression"]["status"], 200)
        self.assertEqual(impression["adunit_id"], [RTB_UNIT])
        self.assertEqual(impression["tagid"], [RTB_TAG])
        self.assertEqual((impression["won_price"], impression["res_cur"]), (["1.2"], ["USD"]))
        request_id = impression["req_id"][0]
        for beacon in ("viewable", "click"):
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(seen[beacon]["url"]).query)
            self.assertIn(request_id, query.get("req_id", []) + query.get("requestid", []), beacon)
        # Each beacon once, even though the reader scrolled and clicked.
        for path in ("/Impression?", "/Viewable_Imp?", "/Click?"):
            self.assertEqual(sum(path in b and RTB_SOURCE in b for b in seen["beacons"]), 1, (path, seen["beacons"]))

        where = f"WHERE request_id = toUUID('{request_id}') AND adsource_id = toUUID('{RTB_SOURCE}')"
        for table in ("tv_data_bkt_m", "tv_data_bkt_v", "tv_data_bkt_c", "tv_win_stats", "tv_response_stats",
                      "tv_requests_stats"):
            with self.subTest(table):
                rows = wait_rows(f"SELECT * FROM {table} {where}")
                self.assertEqual(len(rows), 1, rows)
                self.assertEqual(rows[0]["adunit_id"], RTB_UNIT)
                self.assertEqual(rows[0]["publisher_id"], PUBLISHER)


if __name__ == "__main__":
    unittest.main()
