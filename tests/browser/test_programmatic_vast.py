"""The VAST of "/Adapter" video bids in the player's own VAST parser
(@dailymotion/vast-client in headless Chromium): this server's own document
(built in-process, its public address being unreachable), an outside VAST tag
and an RTB bid, each with the trackers that count and bill its impression."""

import json
import os
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))
sys.path.insert(0, HERE)
from harness import Server, demo_redis, have_services, services_settings  # noqa: E402
from loopback_ssp import LoopbackSsp, bid_answer  # noqa: E402
from test_adapter_vast import can_run as parser_available  # noqa: E402
from test_video_bids import (DESKTOP, MEDIA, PAGE, PARTNER_VAST, RTB_SOURCE, VAST, VIDEO_TAG,  # noqa: E402
                             PartnerAdServer, first_level_copy)

TRAILER = "a0000007-0b1c-4d2e-8f3a-4b5c6d7e8f90"  # the demo's V_LINK source
TRAILER_MEDIA = "https://cdn.northwind.example/trailers/season3_720p.mp4"


def can_run():
    return have_services() and os.path.isdir(os.path.join(HERE, "node_modules", "playwright-core")) and \
        os.path.exists("/usr/bin/chromium") and os.path.isdir(
            os.path.join(ROOT, "web", "node_modules", "@dailymotion", "vast-client"))


@unittest.skipUnless(can_run(), "needs the services, node, Chromium and web/'s npm packages")
class AdapterVastInThePlayersParserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.partner = PartnerAdServer()
        cls.addClassCleanup(cls.partner.stop)
        cls.ssp = LoopbackSsp({})
        cls.addClassCleanup(cls.ssp.stop)
        cls.bill = f"http://127.0.0.1:{cls.ssp.port}/bill?p=${{AUCTION_PRICE}}"
        cls.ssp.answers["video"] = bid_answer(3.0, adm=VAST, w=640, h=360, burl=cls.bill,
                                              nurl=f"http://127.0.0.1:{cls.ssp.port}/win")
        cls.redis = demo_redis()
        cls.addClassCleanup(cls.redis.stop)
        settings = services_settings()
        settings.update({"redis_host": "127.0.0.1", "redis_port": str(cls.redis.port),
                         "ssp_mainpath": cls.ssp.url, "adapter_adomain": "tovira.example",
                         "webpath_protocol": "https://", "webpath_delivery": "ads.tovira.test",
                         "file_commonpath": "https://unreachable.tovira.invalid/"})
        cls.server = Server(settings=settings).start()
        cls.addClassCleanup(cls.server.stop)

    def adapter_vast(self, source_id, **changes):
        """The VAST of the adapter's bid with `source_id` (a copy, alone on the
        video unit's first level)."""
        copy = first_level_copy(self.redis, source_id, capping="", **changes)
        code, _, body = self.server.get("/Adapter?" + urllib.parse.urlencode({
            "id": "r1", "tag_id": VIDEO_TAG, "loc": PAGE,
            "imp": json.dumps([{"bidId": "b1", "video": {"playerSize": [[640, 360]]}}])}),
            headers={"User-Agent": DESKTOP, "Referer": PAGE})
        self.assertEqual(code, 200)
        self.assertTrue(body, f"no bid for {source_id}")
        bid = dict(dict(dict(json.loads(body, object_pairs_hook=list))["seatbid"][0])["bid"][0])
        return copy, bid["adm"]

    def parse(self, documents):
        with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
            json.dump(documents, f)
            f.flush()
            out = subprocess.run(["node", os.path.join(HERE, "parse_vast.mjs"), f.name], check=True,
                                 capture_output=True, text=True, timeout=120).stdout
        seen = json.loads(out)
        self.assertNotIn("failure", seen, out)
        return seen["cases"]

    def test_every_adapter_vast_counts_and_bills_its_impression(self):
        own, own_vast = self.adapter_vast(TRAILER)
        outside, outside_vast = self.adapter_vast(PARTNER_VAST, src_obj=json.dumps({"vast_url": self.partner.url}))
        src_obj = json.loads(self.redis.hgetall(f"Adsource_{RTB_SOURCE}")["src_obj"])
        src_obj.update(endpoint="http://ssp.test/video", mimes={"image": [], "video": ["video/mp4"], "vpaid": []})
        rtb, rtb_vast = self.adapter_vast(RTB_SOURCE, adformat="Video", adtype="V_RTB", bidprice="1",
                                          src_obj=json.dumps(src_obj),
                                          publisher="7a9e0c1d-2f3b-4d5e-8f6a-1b2c3d4e5f60")
        seen = self.parse({"own": own_vast, "outside": outside_vast, "rtb": rtb_vast})
        ours = lambda urls, path, source: [u for u in urls if f"ads.tovira.test/{path}" in u and source in u]
        cases = [("own", own, TRAILER_MEDIA), ("outside", outside, MEDIA), ("rtb", rtb, MEDIA)]
        for name, source, media in cases:
            with self.subTest(name):
                found = seen[name]
                self.assertNotIn("failure", found)
                self.assertEqual(found["mediaFiles"], [media])
                # This server's impression is counted exactly once.
                self.assertEqual(len(ours(found["impressions"], "Impression?", source)), 1, found["impressions"])
                self.assertTrue(ours(found["clickTracking"], "Click?", source), found["clickTracking"])
                self.assertTrue(ours(found["trackingEvents"].get("start", []), "Event_Track?", source))
        self.assertTrue(ours(seen["own"]["viewable"], "Event_Track?", own), seen["own"]["viewable"])
        # The RTB bid's billing notice fires with the impression, its price filled.
        self.assertIn(f"http://127.0.0.1:{self.ssp.port}/bill?p=3", seen["rtb"]["impressions"])
        self.assertIn("https://partner.example/imp", seen["outside"]["impressions"])


if __name__ == "__main__":
    unittest.main()
