"""A reader of the demo publisher page in headless Chromium: the direct
banner shows at its size, and its impression, viewable impression and click
arrive in ClickHouse as rows of that request."""

import os
import sys
import unittest
import urllib.parse
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from demo_site import FRONT_PAGE_TAG, DemoSiteTest, can_run, wait_rows  # noqa: E402

FRONT_PAGE_UNIT = "0e1f2a3b-4c5d-4e6f-8a7b-9c0d1e2f3a4b"
HOUSE_BANNER = "a0000009-0b1c-4d2e-8f3a-4b5c6d7e8f90"
PUBLISHER = "5f2c1a3e-8d4b-4c6f-9a1e-2b3c4d5e6f70"
LANDING = "https://www.hanbit-media.example/plus?utm_source=tovira&utm_medium=house"


@unittest.skipUnless(can_run(), "needs node, Chromium, playwright-core (scripts/setup.sh) and the test services")
class DemoPageTest(DemoSiteTest):
    @classmethod
    def setUpClass(cls):
        cls.start_demo_site()

    def test_reader_sees_the_banner_and_its_events_are_stored(self):
        seen = self.visit("visit_demo.mjs")
        ad = seen["ad"]
        self.assertEqual(seen["errors"], [])

        # The house banner at the template's 300x250, from the static origin.
        self.assertEqual(ad["src"], f"https://127.0.0.1:{self.cdn_port}/creatives/images/hanbit_plus_300x250.svg")
        self.assertEqual((ad["width"], ad["height"]), (300, 250))
        self.assertEqual((ad["naturalWidth"], ad["naturalHeight"]), (300, 250))
        self.assertTrue(ad["visible"])
        self.assertTrue(ad["belowTheFold"], "the test needs the ad out of view at first")

        impression = urllib.parse.parse_qs(urllib.parse.urlsplit(seen["impression"]["url"]).query)
        request_id = impression["req_id"][0]
        self.assertEqual(uuid.UUID(request_id).version, 4)
        self.assertEqual(impression["adsource_id"], [HOUSE_BANNER])
        self.assertEqual(seen["impression"]["status"], 200)

        # Viewable only once scrolled into view, and only once.
        self.assertEqual(seen["viewableBeforeScroll"], 0)
        viewable = urllib.parse.parse_qs(urllib.parse.urlsplit(seen["viewable"]["url"]).query)
        self.assertEqual(viewable["req_id"], [request_id])
        self.assertEqual(seen["viewableCount"], 1)
        # Measurements log to the console only on a page that asks (tovira_debug=1).
        self.assertFalse(any("[OpenAdViewability]" in line for line in seen["console"]), seen["console"])

        # The click opens the landing page through the server's click address.
        navigations = seen["tabNavigations"]
        self.assertEqual(len(navigations), 2, navigations)
        click = urllib.parse.parse_qs(urllib.parse.urlsplit(navigations[0]).query)
        self.assertTrue(navigations[0].startswith(f"https://127.0.0.1:{self.server.port}/Click?"))
        self.assertEqual(click["requestid"], [request_id])
        self.assertEqual(click["url"], [LANDING])
        self.assertEqual(navigations[1], LANDING)
        answer = [c for c in seen["clicks"] if c["navigation"]]
        self.assertEqual([(c["status"], c["location"]) for c in answer], [(302, LANDING)], seen["clicks"])

        # The ad source's and ad unit's trackers fired for each event.
        for tracker in ["https://pixel.adverify.example/imp?c=plus",
                        "https://measure.hanbit-media.example/imp.gif?unit=front",
                        "https://pixel.adverify.example/view?c=plus",
                        "https://pixel.adverify.example/click?c=plus"]:
            self.assertIn(tracker, seen["external"])

        # Every event is a row of this request.
        where = f"WHERE request_id = toUUID('{request_id}')"
        for table, count in [("tv_data_bkt_m", "imp_count"), ("tv_data_bkt_v", "view_count"),
                             ("tv_data_bkt_c", "clk_count")]:
            with self.subTest(table):
                rows = wait_rows(f"SELECT * FROM {table} {where}")
                self.assertEqual(len(rows), 1, rows)
                row = rows[0]
                self.assertEqual(row["adsource_id"], HOUSE_BANNER)
                self.assertEqual(row["adunit_id"], FRONT_PAGE_UNIT)
                self.assertEqual(row["publisher_id"], PUBLISHER)
                self.assertEqual(row[count], 1)
        wins = wait_rows(f"SELECT * FROM tv_win_stats {where}")
        self.assertEqual([w["adsource_id"] for w in wins], [HOUSE_BANNER])

    def test_banner_is_replaced_after_the_refresh_interval(self):
        # The demo template refreshes every 30 s: the page's clock is moved on.
        seen = self.visit("visit_demo.mjs", "refresh")
        self.assertEqual(seen["errors"], [])
        first = urllib.parse.parse_qs(urllib.parse.urlsplit(seen["impression"]["url"]).query)["req_id"][0]
        second = urllib.parse.parse_qs(urllib.parse.urlsplit(seen["refreshedImpression"]["url"]).query)
        self.assertNotEqual(second["req_id"][0], first)
        self.assertEqual(second["adsource_id"], [HOUSE_BANNER])

        # The refreshed ad lives in a frame of the slot's size under the same
        # element token; the first creative is gone.
        refreshed = seen["refreshed"]
        token = seen["ad"]["boxId"][len("test-ad"):]
        self.assertEqual(refreshed["frameId"], "Autoref_" + token)
        self.assertEqual((refreshed["width"], refreshed["height"]), ("300", "250"))
        self.assertEqual(refreshed["frames"], 1)
        self.assertEqual(refreshed["src"], seen["ad"]["src"])
        self.assertEqual(refreshed["naturalWidth"], 300)
        self.assertEqual(refreshed["oldCreatives"], 0)

        # The refresh asks the server again, marked as a refresh of this slot.
        # (The page's RTB placement refreshes on its own.)
        requests = [u for u in seen["adRequests"] if f"tagid={FRONT_PAGE_TAG}" in u]
        self.assertEqual(len(requests), 2, seen["adRequests"])
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(requests[1]).query)
        self.assertEqual((query["tagid"], query["auto"], query["rand"]), ([FRONT_PAGE_TAG], ["yes"], [token]))

        rows = wait_rows(f"SELECT * FROM tv_data_bkt_m WHERE request_id = toUUID('{second['req_id'][0]}')")
        self.assertEqual([r["adsource_id"] for r in rows], [HOUSE_BANNER])


if __name__ == "__main__":
    unittest.main()
