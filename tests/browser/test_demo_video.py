"""A reader of the demo video article in headless Chromium: the direct
video plays muted on its own, its impression, progress events and 5-second
view arrive in ClickHouse as rows of that request, skip is offered after the
template's offset, and a clip that cannot be played makes the page ask the
server for the ad unit's next priority level."""

import json
import os
import shutil
import subprocess
import sys
import time
import unittest
import urllib.parse
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))
sys.path.insert(0, HERE)

from harness import clickhouse_query, have_services  # noqa: E402
from demo_site import DemoSiteTest, wait_rows  # noqa: E402

VIDEO_TAG = "b2b1583e-49ff-4c7d-9b8e-9cbb730ed148"
VIDEO_UNIT = "5745610f-aa1b-4b52-a2a9-ff74d951803a"
TRAILER = "ad103f07-5a60-43df-bacb-59d775c8b490"
SECOND_LEVEL = "2744a6e7-ce56-4ae6-91b5-fd3acd911a6d"
PUBLISHER = "5f2c1a3e-8d4b-4c6f-9a1e-2b3c4d5e6f70"


def can_run():
    return (have_services() and shutil.which("node") and shutil.which("ffmpeg")
            and os.path.exists("/usr/bin/chromium")
            and os.path.isdir(os.path.join(HERE, "node_modules", "playwright-core")))


def query_of(url):
    return {k: v[0] for k, v in urllib.parse.parse_qs(urllib.parse.urlsplit(url).query).items()}


@unittest.skipUnless(can_run(), "needs node, ffmpeg, Chromium, playwright-core (scripts/setup.sh) and the test services")
class DemoVideoTest(DemoSiteTest):
    @classmethod
    def setUpClass(cls):
        cls.start_video_site()
        out = subprocess.run(
            ["node", os.path.join(HERE, "visit_video.mjs"), f"https://127.0.0.1:{cls.site_port}/video.html",
             "play", "skip", "broken"],
            check=True, capture_output=True, text=True, timeout=240).stdout
        cls.seen = json.loads(out)

    def case(self, name):
        case = self.seen["cases"][name]
        self.assertNotIn("failure", case, json.dumps(case, indent=1)[:4000])
        self.assertEqual(case["errors"], [])
        return case

    def requests(self, case, path):
        prefix = f"https://127.0.0.1:{self.server.port}{path}"
        return [query_of(u) for u in case["requests"] if u.startswith(prefix)]

    def test_direct_video_plays_muted_and_its_events_are_rows(self):
        case = self.case("play")
        self.assertTrue(case["playing"]["muted"])
        self.assertEqual(case["playing"]["src"],
                         f"https://127.0.0.1:{self.cdn_port}/creatives/images/video/tovira_demo_6s.mp4")
        self.assertEqual((case["box"]["width"], case["box"]["height"]), (320, 180))
        self.assertTrue(case["disposed"], "the player leaves the slot once the ad ended")
        # With nothing after the ad, the slot gives its space back to the article.
        self.assertLess(case["slotHeightAfter"], 40, case["slotHeightAfter"])

        impressions = self.requests(case, "/Impression?")
        self.assertEqual(len(impressions), 1, impressions)
        request_id = impressions[0]["req_id"]
        self.assertEqual(uuid.UUID(request_id).version, 4)
        self.assertEqual(impressions[0]["adsource_id"], TRAILER)
        # The tag's request carries the page's Referer, which the browser cuts
        # to the origin across origins.
        self.assertEqual(impressions[0]["loc"], f"https://127.0.0.1:{self.site_port}/")
        events = [q["event"] for q in self.requests(case, "/Event_Track?") if q.get("req_id") == request_id]
        for event in ["start", "firstQuartile", "midpoint", "thirdQuartile", "complete", "5sView"]:
            self.assertIn(event, events)
        # The ad source's and ad unit's trackers were called.
        for tracker in ["https://pixel.adverify.example/vstart?c=plus",
                        "https://pixel.adverify.example/vcomplete?c=plus",
                        "https://measure.hanbit-media.example/vimp.gif?unit=video"]:
            self.assertIn(tracker, self.seen["external"])

        where = f"WHERE request_id = toUUID('{request_id}')"
        for table, count in [("tv_data_bkt_m", "imp_count"), ("tv_data_bkt_v", "view_count")]:
            with self.subTest(table):
                rows = wait_rows(f"SELECT * FROM {table} {where}")
                self.assertEqual(len(rows), 1, rows)
                self.assertEqual((rows[0]["adsource_id"], rows[0]["adunit_id"], rows[0]["publisher_id"]),
                                 (TRAILER, VIDEO_UNIT, PUBLISHER))
                self.assertEqual(rows[0][count], 1)
        counters = ["start", "firstQuartile", "midpoint", "thirdQuartile", "complete", "5sView"]
        deadline = time.time() + 20
        rows = []
        while time.time() < deadline:
            rows = clickhouse_query(f"SELECT * FROM tv_data_bkt_event {where}")
            if all(sum(r[c] for r in rows) >= 1 for c in counters):
                break
            time.sleep(0.25)
        for counter in counters:
            with self.subTest(counter):
                self.assertEqual(sum(r[counter] for r in rows), 1, rows)
        self.assertTrue(all(r["adsource_id"] == TRAILER for r in rows))
        wins = wait_rows(f"SELECT * FROM tv_win_stats {where}")
        self.assertEqual([w["adsource_id"] for w in wins], [TRAILER])

    def test_skip_is_offered_after_the_offset(self):
        case = self.case("skip")
        self.assertGreaterEqual(case["skippedAt"], 2.0)
        self.assertLess(case["skippedAt"], 5.0)
        self.assertTrue(case["disposed"])
        # Skipped before the end: no completion was reported.
        request_id = self.requests(case, "/Impression?")[0]["req_id"]
        events = [q["event"] for q in self.requests(case, "/Event_Track?") if q.get("req_id") == request_id]
        self.assertIn("start", events)
        self.assertNotIn("complete", events)

    def test_broken_clip_asks_for_the_next_priority_level(self):
        case = self.case("broken")
        self.assertEqual(self.requests(case, "/Impression?"), [])
        first = self.requests(case, "/AdAsync?")[0]
        self.assertEqual(first["tagid"], VIDEO_TAG)
        nxt = query_of(case["nextLevel"]["url"])
        self.assertEqual((nxt["tagid"], nxt["adtype"], nxt["priority_next"], nxt["Is_MultiAd"]),
                         (VIDEO_TAG, "PrebidPriority", "1", "yes"))
        self.assertTrue(nxt["tagidRand"].startswith("main_div_"), nxt)
        self.assertEqual(case["nextLevel"]["status"], 200)
        # The second level's player, on its own VAST link.
        body = case["nextLevel"]["body"]
        self.assertIn("push(['video',", body)
        self.assertIn("VastGen?adunitid=" + SECOND_LEVEL, body)


if __name__ == "__main__":
    unittest.main()
