"""The demo video article's slot with a retry budget of 1, in headless
Chromium: level 1 a Prebid video source whose bidder does not bid, level 2 a
partner's VAST tag. However the first ad reached the slot, its retry runs the
Prebid level's auction and plays the partner's ad a second time in the same
box (never the retry answer's text), and both impressions and starts arrive
in ClickHouse."""

import json
import os
import subprocess
import sys
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))
sys.path.insert(0, HERE)

from demo_site import DemoSiteTest, wait_rows  # noqa: E402
from test_demo_video import PUBLISHER, VIDEO_TAG, VIDEO_UNIT, can_run, query_of  # noqa: E402

TEMPLATE = "fa3356a4-fe7b-4cef-8a33-7e601023bb97"
PREBID_PROVIDER = "2c3d4e5f-6a7b-4c8d-8e9f-1a2b3c4d5e6f"
DIRECT_PROVIDER = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"
PARTNER_IMPRESSION = "https://partner.example/imp"


@unittest.skipUnless(can_run(), "needs node, ffmpeg, Chromium, playwright-core (scripts/setup.sh) and the test services")
class VastRetryPastPrebidTest(DemoSiteTest):
    @classmethod
    def setUpClass(cls):
        cls.start_video_site()
        cls.bidder = cls.start_demo_bidder({})
        site = f"https://127.0.0.1:{cls.site_port}"
        clip = f"https://127.0.0.1:{cls.cdn_port}/creatives/images/video/tovira_demo_6s.mp4"
        # The partner's VAST tag, served beside the article.
        with open(os.path.join(cls.site_dir, "site", "partner-vast.xml"), "w") as f:
            f.write(f"""<?xml version="1.0" encoding="UTF-8"?>
<VAST version="3.0"><Ad id="p1"><InLine><AdSystem>Partner</AdSystem><AdTitle>Clip</AdTitle>
<Impression><![CDATA[{PARTNER_IMPRESSION}]]></Impression>
<Creatives><Creative><Linear><Duration>00:00:06</Duration>
<VideoClicks><ClickThrough><![CDATA[https://partner.example/landing]]></ClickThrough></VideoClicks>
<MediaFiles><MediaFile delivery="progressive" type="video/mp4" width="320" height="180"><![CDATA[{clip}]]></MediaFile>
</MediaFiles></Linear></Creative></Creatives></InLine></Ad></VAST>""")
        redis = cls.redis
        settings = json.loads(redis.hgetall(f"tag_temp_{TEMPLATE}")["settings"])
        settings["vastRetry"] = 1
        redis.cli("HSET", f"tag_temp_{TEMPLATE}", "settings", json.dumps(settings))
        # A Prebid video page is written for video tags only.
        redis.cli("HSET", f"Tag_{VIDEO_TAG}", "tag_type", "3")
        cls.prebid, cls.partner = str(uuid.uuid4()), str(uuid.uuid4())
        common = {"adformat": "Video", "env_type": "1", "status": "1", "publisher": PUBLISHER, "owned_by": "0",
                  "capping": "", "banner_size": ""}
        redis.hset(f"Adsource_{cls.prebid}", dict(common, adsourceid=cls.prebid, name="Prebid video", adtype="V_PBID",
                                                   provider=PREBID_PROVIDER, bidprice="0.5", src_obj=json.dumps(
                                                       {"bidder": "tovira", "params": {"tag_id": str(uuid.uuid4()),
                                                                                       "server": cls.bidder}})))
        redis.hset(f"Adsource_{cls.partner}", dict(common, adsourceid=cls.partner, name="Partner VAST", adtype="V_VAST",
                                                    provider=DIRECT_PROVIDER, bidprice="400", src_obj=json.dumps(
                                                        {"bidder": "", "vast_url": f"{site}/partner-vast.xml"})))
        redis.cli("HSET", f"adunit_adsource_{VIDEO_UNIT}", "priority_1", json.dumps([{"adsourceid": cls.prebid}]),
                  "priority_2", json.dumps([{"adsourceid": cls.partner}]))

    def visit_retry(self, on_first_ad=None):
        env = dict(os.environ)
        if on_first_ad:
            env["VISIT_ON_FIRST_AD"] = json.dumps(on_first_ad)
        run = subprocess.run(["node", os.path.join(HERE, "visit_video.mjs"),
                              f"https://127.0.0.1:{self.site_port}/video.html", "retry"],
                             capture_output=True, text=True, timeout=240, env=env)
        self.assertEqual(run.returncode, 0, run.stderr)
        seen = json.loads(run.stdout)
        case = seen["cases"]["retry"]
        self.assertNotIn("failure", case, json.dumps(case, indent=1)[:4000])
        self.assertEqual(case["errors"], [])
        return seen, case

    def calls(self, case, path):
        prefix = f"https://127.0.0.1:{self.server.port}{path}"
        return [query_of(u) for u in case["requests"] if u.startswith(prefix)]

    def assert_played_twice(self, seen, case):
        """The partner's ad played again after the retry, in the player's
        own box; its two impressions and starts are rows."""
        self.assertTrue(case["replayed"], json.dumps(case["slot"]))
        for snapshot in (case["slot"], case["slotAfter"]):
            self.assertNotIn("template_settings", snapshot["text"])
            self.assertNotIn("{", snapshot["text"])
        self.assertTrue(any(i.startswith("rm_videowrapper_") for i in case["slot"]["ids"]), case["slot"])
        impressions = [q for q in self.calls(case, "/Impression?") if q.get("adsource_id") == self.partner]
        request_ids = [q["req_id"] for q in impressions]
        self.assertEqual(len(request_ids), 2, impressions)
        self.assertNotEqual(request_ids[0], request_ids[1])
        self.assertEqual(seen["external"].count(PARTNER_IMPRESSION), 2, seen["external"])
        for request_id in request_ids:
            where = f"request_id = toUUID('{request_id}') AND adsource_id = toUUID('{self.partner}')"
            with self.subTest(request_id=request_id):
                rows = wait_rows(f"SELECT * FROM tv_data_bkt_m WHERE {where}")
                self.assertEqual([(r["adunit_id"], r["imp_count"]) for r in rows], [(VIDEO_UNIT, 1)])
                starts = wait_rows(f"SELECT * FROM tv_data_bkt_event WHERE {where} AND start > 0")
                self.assertEqual(sum(r["start"] for r in starts), 1, starts)
        return request_ids

    def test_prebid_level_without_a_bid_is_passed_on_every_retry(self):
        seen, case = self.visit_retry()
        # The page's auction asks the bidder, which does not bid: the page
        # asks for the next level, whose partner ad plays; its retry runs
        # the auction again and plays the partner's ad once more.
        self.assertEqual(sum(u.startswith(self.bidder + "Adapter?") for u in case["requests"]), 2)
        levels = [q for q in self.calls(case, "/AdAsync?") if q.get("adtype") == "PrebidPriority"]
        self.assertEqual([(q["priority_next"], q["Is_MultiAd"]) for q in levels], [("1", "yes")] * 2)
        self.assertEqual(query_of(case["retry"]["url"])["tagid"], VIDEO_TAG)
        self.assert_played_twice(seen, case)

    def test_vast_retry_onto_a_prebid_level_runs_its_auction(self):
        # The Prebid source is paused when the reader arrives, so the slot's
        # first ad is the partner's, with the VAST retry; the publisher turns
        # the Prebid source on while it plays.
        status = ["HSET", f"Adsource_{self.prebid}", "status"]
        self.redis.cli(*status, "0")
        self.addCleanup(self.redis.cli, *status, "1")
        seen, case = self.visit_retry(on_first_ad=["redis-cli", "-h", "127.0.0.1", "-p", str(self.redis.port),
                                                   *status, "1"])
        retry = case["retry"]
        query = query_of(retry["url"])
        self.assertTrue(retry["url"].startswith(f"https://127.0.0.1:{self.server.port}/VideoVast?"), retry["url"])
        self.assertEqual((query["tagid"], query["vastretryadtype"]), (VIDEO_TAG, "V_VAST"))
        # The retry reached the Prebid level: its answer is the level's page,
        # whose auction asks the bidder in the slot; without a bid the next
        # level, the partner's ad, plays again in the same slot.
        self.assertEqual(retry["status"], 200)
        self.assertIn("text/html", retry["type"])
        self.assertIn("push(['prebidVideo',", retry["body"])
        self.assertEqual(sum(u.startswith(self.bidder + "Adapter?") for u in case["requests"]), 1)
        levels = [q for q in self.calls(case, "/AdAsync?") if q.get("adtype") == "PrebidPriority"]
        self.assertEqual([(q["priority_next"], q["Is_MultiAd"]) for q in levels], [("1", "yes")])
        self.assert_played_twice(seen, case)


if __name__ == "__main__":
    unittest.main()
