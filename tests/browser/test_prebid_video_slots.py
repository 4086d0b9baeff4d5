"""A Prebid video slot beside two Prebid banner slots on one page, in headless
Chromium against the real server: each slot's auction runs on the runtime's
Prebid.js with the shared handlers, each renders its own bid, and the video
slot's refresh (a budget of one) plays a further bid under its own request
id; the wins and impressions are rows of their own requests."""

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

from demo_site import DemoSiteTest, wait_rows  # noqa: E402
from test_demo_video import PUBLISHER, VIDEO_TAG, VIDEO_UNIT, can_run  # noqa: E402
from test_video_retry import PREBID_PROVIDER, TEMPLATE  # noqa: E402

BANNER_TAG = "97c531a7-597e-4388-b53a-e243ed030265"
OPEN_AUCTION = "067c6525-28d1-4a23-8e7f-7e28ab300193"
VIDEO_BID = "7e1f0c2d-3b4a-4c5d-8e6f-7a8b9c0d1e2f"
BANNER_BID = "8f2a1d3e-4c5b-4d6e-9f7a-8b9c0d1e2f3a"
DSP_IMPRESSION = "https://dsp.example/video-imp"


def query_of(url):
    return {k: v[0] for k, v in urllib.parse.parse_qs(urllib.parse.urlsplit(url).query).items()}


@unittest.skipUnless(can_run(), "needs node, ffmpeg, Chromium, playwright-core (scripts/setup.sh) and the test services")
class PrebidVideoSlotsTest(DemoSiteTest):
    @classmethod
    def setUpClass(cls):
        cls.start_video_site()
        clip = f"https://127.0.0.1:{cls.cdn_port}/creatives/images/video/tovira_demo_6s.mp4"
        vast = (f'<VAST version="3.0"><Ad id="v1"><InLine><AdSystem>DSP</AdSystem><AdTitle>Clip</AdTitle>'
                f'<Impression><![CDATA[{DSP_IMPRESSION}]]></Impression><Creatives><Creative><Linear>'
                f'<Duration>00:00:06</Duration><MediaFiles><MediaFile delivery="progressive" type="video/mp4" '
                f'width="320" height="180"><![CDATA[{clip}]]></MediaFile></MediaFiles></Linear></Creative>'
                f'</Creatives></InLine></Ad></VAST>')
        bidder = cls.start_demo_bidder({VIDEO_BID: {"price": 2.0, "vast": vast}, BANNER_BID: 1.5})
        redis = cls.redis
        # The video slot: one Prebid video source and a budget of one refresh.
        settings = json.loads(redis.hgetall(f"tag_temp_{TEMPLATE}")["settings"])
        settings["vastRetry"] = 1
        redis.cli("HSET", f"tag_temp_{TEMPLATE}", "settings", json.dumps(settings))
        redis.cli("HSET", f"Tag_{VIDEO_TAG}", "tag_type", "3")
        cls.video_source = str(uuid.uuid4())
        redis.hset(f"Adsource_{cls.video_source}", {
            "adsourceid": cls.video_source, "name": "Prebid video", "adformat": "Video", "adtype": "V_PBID",
            "env_type": "1", "status": "1", "publisher": PUBLISHER, "owned_by": "0", "capping": "", "banner_size": "",
            "provider": PREBID_PROVIDER, "bidprice": "0.5",
            "src_obj": json.dumps({"bidder": "tovira", "params": {"tag_id": VIDEO_BID, "server": bidder}})})
        redis.cli("HSET", f"adunit_adsource_{VIDEO_UNIT}", "priority_1", json.dumps([{"adsourceid": cls.video_source}]))
        # The banner slot: the demo catalogue's Prebid banner tag, its open
        # auction source bidding through this test's bidder.
        redis.cli("HSET", f"Adsource_{OPEN_AUCTION}", "src_obj",
                  json.dumps({"bidder": "tovira", "params": {"tag_id": BANNER_BID, "server": bidder}}))

    def test_video_and_banner_slots_render_their_own_bids(self):
        server = f"https://127.0.0.1:{self.server.port}"
        page = f"https://127.0.0.1:{self.site_port}/prebid-video.html"
        count = iter(range(1, 100))
        # Each tag with an address of its own (a cache-buster, as tags carry),
        # so that the browser asks for each.
        tag = lambda tag_id: (f"<script src='{server}/AdAsync?tagid={tag_id}"  # noqa: E731
                              f"&loc={urllib.parse.quote(page, safe='')}&cb={next(count)}'></script>")
        with open(os.path.join(self.site_dir, "site", "prebid-video.html"), "w") as f:
            f.write(f"<!doctype html><html><body style='margin:0'><div id='slot-banner'>{tag(BANNER_TAG)}</div>"
                    f"<div id='slot-video' style='width:320px'>{tag(VIDEO_TAG)}</div>"
                    f"<div id='slot-banner2'>{tag(BANNER_TAG)}</div></body></html>")
        run = subprocess.run(["node", os.path.join(HERE, "visit_prebid_video.mjs"), page, server + "/",
                              "slot-banner,slot-banner2"], capture_output=True, text=True, timeout=240)
        self.assertEqual(run.returncode, 0, run.stderr)
        seen = json.loads(run.stdout)
        self.assertNotIn("failure", seen, json.dumps(seen, indent=1)[:6000])
        self.assertEqual(seen["errors"], [])
        self.assertEqual(seen["banners"], {"slot-banner": "1.5 USD", "slot-banner2": "1.5 USD"})
        for play in seen["plays"]:
            self.assertTrue(play["src"].endswith("/tovira_demo_6s.mp4"), play)
            self.assertTrue(play["box"].startswith("Prebid_"), play)
        self.assertEqual(seen["plays"][0]["box"], seen["plays"][1]["box"])
        self.assertIn("prebidVideo", seen["kinds"])
        self.assertIn("prebid", seen["kinds"])
        self.assertEqual(seen["external"].count(DSP_IMPRESSION), 2, seen["external"])

        calls = lambda path, source: [query_of(u) for u in seen["server"]  # noqa: E731
                                      if u.startswith(server + path) and source in u]
        # The refresh asked /VideoVast once; the first ad, its refresh and
        # each banner count their win and impression under their own request.
        self.assertEqual(len([u for u in seen["server"] if u.startswith(server + "/VideoVast?")]), 1)
        video_wins = [q["req_id"] for q in calls("/Ad_Win?", self.video_source)]
        video_imps = [q["req_id"] for q in calls("/Impression?", self.video_source)]
        banner_wins = [q["req_id"] for q in calls("/Ad_Win?", OPEN_AUCTION)]
        banner_imps = [q["req_id"] for q in calls("/Impression?", OPEN_AUCTION)]
        self.assertEqual(len(video_wins), 2, video_wins)
        self.assertEqual(len(set(video_wins)), 2, video_wins)
        self.assertEqual(sorted(video_imps), sorted(video_wins))
        self.assertEqual(len(set(banner_wins)), 2, banner_wins)
        self.assertEqual(sorted(banner_imps), sorted(banner_wins))
        self.assertFalse(set(banner_wins) & set(video_wins), (banner_wins, video_wins))
        for source, request_ids in ((self.video_source, video_wins), (OPEN_AUCTION, banner_wins)):
            for request_id in request_ids:
                with self.subTest(source=source, request_id=request_id):
                    where = f"request_id = toUUID('{request_id}') AND adsource_id = toUUID('{source}')"
                    self.assertEqual(len(wait_rows(f"SELECT * FROM tv_win_stats WHERE {where}")), 1)
                    rows = wait_rows(f"SELECT * FROM tv_data_bkt_m WHERE {where}")
                    self.assertEqual([r["imp_count"] for r in rows], [1], rows)
                    if source == self.video_source:
                        self.assertEqual(rows[0]["adunit_id"], VIDEO_UNIT)


    def test_a_capped_direct_ad_retries_onto_the_prebid_level(self):
        """The slot's first ad is a partner's VAST ad capped at one delivery
        (level 1) above the Prebid level; its VAST retry finds it capped and
        the Prebid level's bid plays in the same box, its win and impression
        counted once."""
        clip = f"https://127.0.0.1:{self.cdn_port}/creatives/images/video/tovira_demo_6s.mp4"
        with open(os.path.join(self.site_dir, "site", "partner-vast.xml"), "w") as f:
            f.write(f'<VAST version="3.0"><Ad id="p1"><InLine><AdSystem>Partner</AdSystem><AdTitle>Clip</AdTitle>'
                    f'<Impression><![CDATA[https://partner.example/imp]]></Impression><Creatives><Creative>'
                    f'<Linear><Duration>00:00:06</Duration><MediaFiles><MediaFile delivery="progressive" '
                    f'type="video/mp4" width="320" height="180"><![CDATA[{clip}]]></MediaFile></MediaFiles>'
                    f'</Linear></Creative></Creatives></InLine></Ad></VAST>')
        partner = str(uuid.uuid4())
        site = f"https://127.0.0.1:{self.site_port}"
        self.redis.hset(f"Adsource_{partner}", {
            "adsourceid": partner, "name": "Partner VAST", "adformat": "Video", "adtype": "V_VAST", "env_type": "1",
            "status": "1", "publisher": PUBLISHER, "owned_by": "0", "banner_size": "", "bidprice": "400",
            "provider": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",
            "capping": ('{"pacing":"asap","capping":{"count":1,"interval":"total"},'
                        '"duration":{"start_hour":1735689600000,"end_hour":0}}'),
            "src_obj": json.dumps({"bidder": "", "vast_url": f"{site}/partner-vast.xml"})})
        levels = self.redis.hgetall(f"adunit_adsource_{VIDEO_UNIT}")
        self.addCleanup(self.redis.hset, f"adunit_adsource_{VIDEO_UNIT}", levels)
        self.redis.cli("HSET", f"adunit_adsource_{VIDEO_UNIT}", "priority_1", json.dumps([{"adsourceid": partner}]),
                       "priority_2", json.dumps([{"adsourceid": self.video_source}]))
        run = subprocess.run(["node", os.path.join(HERE, "visit_video.mjs"), f"{site}/video.html", "retry"],
                             capture_output=True, text=True, timeout=240)
        self.assertEqual(run.returncode, 0, run.stderr)
        seen = json.loads(run.stdout)
        case = seen["cases"]["retry"]
        self.assertNotIn("failure", case, json.dumps(case, indent=1)[:6000])
        self.assertEqual(case["errors"], [])
        self.assertTrue(case["retry"]["url"].startswith(f"https://127.0.0.1:{self.server.port}/VideoVast?"))
        self.assertTrue(case["replayed"], json.dumps(case["slot"]))
        self.assertEqual(seen["external"].count("https://partner.example/imp"), 1, seen["external"])
        self.assertEqual(seen["external"].count(DSP_IMPRESSION), 1, seen["external"])
        server = f"https://127.0.0.1:{self.server.port}"
        calls = lambda path: [query_of(u)["req_id"] for u in case["requests"]  # noqa: E731
                              if u.startswith(server + path) and self.video_source in u]
        wins, impressions = calls("/Ad_Win?"), calls("/Impression?")
        self.assertEqual(len(wins), 1, wins)
        self.assertEqual(impressions, wins)
        where = f"request_id = toUUID('{wins[0]}') AND adsource_id = toUUID('{self.video_source}')"
        self.assertEqual(len(wait_rows(f"SELECT * FROM tv_win_stats WHERE {where}")), 1)


if __name__ == "__main__":
    unittest.main()
