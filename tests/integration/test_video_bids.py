"""A direct video win through the real server: "/VideoVast" answers the
player's JSON description, and "/Adapter" answers a bid whose VAST (fetched
from a loopback ad server) carries this server's tracking."""

import http.server
import json
import socketserver
import threading
import unittest
import urllib.parse
import uuid
import xml.etree.ElementTree as ET

from harness import Server, demo_redis, have_services, header, services_settings
from loopback_ssp import LoopbackSsp, bid_answer

VIDEO_TAG = "d5b8f3e2-0c4a-4f7b-9e3d-2a1f0e9d8c7b"
VIDEO_UNIT = "f7d0b5a4-2e6c-4b9d-9a5f-4c3b2a1f0e9d"
PARTNER_VAST = "a0000008-0b1c-4d2e-8f3a-4b5c6d7e8f90"  # the demo's V_VAST source
RTB_SOURCE = "a0000005-0b1c-4d2e-8f3a-4b5c6d7e8f90"  # the demo's RTB banner source
DESKTOP = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/120.0.0.0 Safari/537.36")
PAGE = "https://www.hanbit-media.example/news/1"
MEDIA = "https://cdn.partner.example/clip.mp4"

VAST = f"""<?xml version="1.0" encoding="UTF-8"?>
<VAST version="3.0"><Ad id="p1"><InLine><AdSystem>Partner</AdSystem><AdTitle>Clip</AdTitle>
<Impression><![CDATA[https://partner.example/imp]]></Impression>
<Creatives><Creative><Linear><Duration>00:00:06</Duration>
<TrackingEvents><Tracking event="start"><![CDATA[https://partner.example/start]]></Tracking></TrackingEvents>
<VideoClicks><ClickThrough><![CDATA[https://partner.example/landing]]></ClickThrough></VideoClicks>
<MediaFiles><MediaFile delivery="progressive" type="video/mp4" width="640" height="360"><![CDATA[{MEDIA}]]></MediaFile></MediaFiles>
</Linear></Creative></Creatives></InLine></Ad></VAST>"""


def first_level_copy(redis, source_id, **changes):
    """A copy of an ad source under a fresh id, alone on the first level of
    the demo video ad unit; its id."""
    source = redis.hgetall(f"Adsource_{source_id}")
    source.update(changes, adsourceid=str(uuid.uuid4()))
    redis.hset(f"Adsource_{source['adsourceid']}", source)
    redis.cli("HSET", f"adunit_adsource_{VIDEO_UNIT}", "priority_1",
              json.dumps([{"adsourceid": source["adsourceid"]}]))
    return source["adsourceid"]


class PartnerAdServer:
    """Answers every GET with the VAST document above."""

    def __init__(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                body = VAST.encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/xml")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        class Threaded(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

        self.httpd = Threaded(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/vast?zone=1"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@unittest.skipUnless(have_services(), "needs the test Redis and ClickHouse")
class DirectVideoWinTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.partner = PartnerAdServer()
        cls.redis = demo_redis()
        settings = services_settings()
        settings.update({"redis_host": "127.0.0.1", "redis_port": str(cls.redis.port),
                         "adapter_adomain": "tovira.example", "webpath_protocol": "https://",
                         "webpath_delivery": "ads.tovira.test"})
        cls.server = Server(settings=settings).start()
        # Level 1 of the demo video ad unit: the partner's VAST source, its
        # document served by the loopback ad server.
        cls.source_id = first_level_copy(cls.redis, PARTNER_VAST,
                                         src_obj=json.dumps({"bidder": "", "vast_url": cls.partner.url}))

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.redis.stop()
        cls.partner.stop()

    def get(self, target):
        status, headers, body = self.server.get(target, headers={"User-Agent": DESKTOP, "Referer": PAGE})
        self.assertEqual(status, 200)
        return headers, body.decode()

    def test_videovast_answers_the_players_json_description(self):
        headers, body = self.get("/VideoVast?" + urllib.parse.urlencode({"tagid": VIDEO_TAG, "loc": PAGE}))
        self.assertIn("json", header(headers, "Content-Type"))
        description = json.loads(body)
        self.assertEqual(description["vast_url"], self.partner.url)
        self.assertEqual(description["adtype"], "V_VAST")
        for key in ("click_url", "imp_url", "viewable_url", "event_url"):
            self.assertIn(self.source_id, description[key], key)
        self.assertIsInstance(description["template_settings"], dict)

    def test_adapter_bids_the_partners_vast_with_this_servers_tracking(self):
        _, body = self.get("/Adapter?" + urllib.parse.urlencode({
            "id": "req-v", "tag_id": VIDEO_TAG, "loc": PAGE,
            "imp": json.dumps([{"bidId": "b-7", "video": {"playerSize": [[640, 360]]}}])}))
        self.assertTrue(body, "no bid")
        answer = json.loads(body, object_pairs_hook=list)
        bid = dict(dict(dict(answer)["seatbid"][0])["bid"][0])
        self.assertEqual([k for k, _ in dict(dict(answer)["seatbid"][0])["bid"][0]],
                         ["id", "w", "h", "price", "adm", "adomain", "adid", "crid", "impid"])
        self.assertEqual((bid["adid"], bid["impid"], bid["adomain"]), (self.source_id, "b-7", ["tovira.example"]))
        vast = ET.fromstring(bid["adm"])
        impressions = [e.text.strip() for e in vast.iter("Impression")]
        self.assertIn("https://partner.example/imp", impressions)
        self.assertTrue(any("/Impression?" in u and self.source_id in u for u in impressions), impressions)
        self.assertEqual([e.text.strip() for e in vast.iter("MediaFile")], [MEDIA])
        events = {e.get("event") for e in vast.iter("Tracking")}
        self.assertTrue({"start", "firstQuartile", "midpoint", "thirdQuartile", "complete"} <= events, events)
        # One VideoClicks, the partner's click-through kept, ours added as a tracker.
        clicks = list(vast.iter("VideoClicks"))
        self.assertEqual(len(clicks), 1)
        self.assertEqual([e.text.strip() for e in clicks[0].iter("ClickThrough")], ["https://partner.example/landing"])
        self.assertTrue(any("/Click?" in (e.text or "") for e in clicks[0].iter("ClickTracking")))


@unittest.skipUnless(have_services(), "needs the test Redis and ClickHouse")
class RtbVideoWinTest(unittest.TestCase):
    """An RTB video source alone on a plain (single-format) level."""

    @classmethod
    def setUpClass(cls):
        answer = bid_answer(3.0, adm=VAST, w=640, h=360, nurl="https://win.ssp.test/n?p=${AUCTION_PRICE}")
        cls.ssp = LoopbackSsp({"video": answer})
        cls.redis = demo_redis()
        settings = services_settings()
        settings.update({"redis_host": "127.0.0.1", "redis_port": str(cls.redis.port),
                         "ssp_mainpath": cls.ssp.url, "adapter_adomain": "tovira.example",
                         "webpath_protocol": "https://", "webpath_delivery": "ads.tovira.test"})
        cls.server = Server(settings=settings).start()
        src_obj = json.loads(cls.redis.hgetall(f"Adsource_{RTB_SOURCE}")["src_obj"])
        src_obj["endpoint"] = "http://ssp.test/video"
        src_obj["mimes"] = {"image": [], "video": ["video/mp4"], "vpaid": []}
        cls.source_id = first_level_copy(cls.redis, RTB_SOURCE, adformat="Video", adtype="V_RTB",
                                         src_obj=json.dumps(src_obj),
                                         publisher=cls.redis.hgetall(f"AdUnit_{VIDEO_UNIT}")["publisher"])

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.redis.stop()
        cls.ssp.stop()

    def test_adapter_bid_carries_the_win_url_and_the_bidders_vast(self):
        status, _, body = self.server.get("/Adapter?" + urllib.parse.urlencode({
            "id": "req-r", "tag_id": VIDEO_TAG, "loc": PAGE,
            "imp": json.dumps([{"bidId": "b-9", "video": {"playerSize": [[640, 360]]}}])}),
            headers={"User-Agent": DESKTOP, "Referer": PAGE})
        self.assertEqual(status, 200)
        self.assertTrue(body, "no bid")
        seat = dict(dict(json.loads(body, object_pairs_hook=list))["seatbid"][0])
        self.assertEqual([k for k, _ in seat["bid"][0]],
                         ["id", "w", "h", "price", "nurl", "adm", "adomain", "adid", "crid", "impid", "nhnck"])
        bid = dict(seat["bid"][0])
        self.assertEqual(bid["nurl"], "https://win.ssp.test/n?p=3")
        self.assertEqual((bid["price"], bid["adid"], bid["impid"], bid["nhnck"]), (3, self.source_id, "b-9", ""))
        vast = ET.fromstring(bid["adm"])
        self.assertEqual([e.text.strip() for e in vast.iter("MediaFile")], [MEDIA])
        impressions = [e.text.strip() for e in vast.iter("Impression")]
        self.assertIn("https://partner.example/imp", impressions)


if __name__ == "__main__":
    unittest.main()
