"""The video tag endpoint ("/VideoVast") of the running server against a
private Redis loaded with the demo catalogue."""

import base64
import json
import os
import re
import subprocess
import unittest
import urllib.parse
import uuid

from harness import demo_redis, Server, have_services, header, services_settings
from loopback_ssp import LoopbackSsp

BANNER_TAG = "c4a7e2d1-9b3f-4e6a-8d2c-1f0e9d8c7b6a"
VIDEO_TAG = "d5b8f3e2-0c4a-4f7b-9e3d-2a1f0e9d8c7b"
VIDEO_UNIT = "f7d0b5a4-2e6c-4b9d-9a5f-4c3b2a1f0e9d"
RTB_SOURCE = "a0000005-0b1c-4d2e-8f3a-4b5c6d7e8f90"
DESKTOP = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/120.0.0.0 Safari/537.36")
PHONE = ("Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "Version/17.1 Mobile/15E148 Safari/604.1")
PAGE = "https://www.hanbit-media.example/news/1?x=1"
COMMON = "https://ads.tovira.example/"
PLAYER = "https://static.tovira.example/player"
HOSTILE = "x'\"</script><script>window.pwned=1</script>\u2028\u2029\\"

# Runs the inline scripts of a fragment, then the page runtime's video slot,
# with a player loader that prints the options it is given.
RUNTIME = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web", "runtime")
PLAYER_STUB = """
global.window = global;
window.document = {getElementById: (id) => ({id, style: {}, innerHTML: ''})};
window.toVira = {load: function (o) { process.stdout.write(JSON.stringify(o)); return {on() {}, dispose() {}}; }};
"""
PLAYER_RUN = """
Promise.all([import('%(rt)s/namespace.js'), import('%(rt)s/video.js')])
  .then(([ns, slot]) => ns.install(window, {video: slot.video}))
  .catch((e) => { console.error(e); process.exit(1); });
"""


def inline_scripts(html):
    return re.findall(r"<script>(.*?)</script>", html, re.S)


def player_options(html):
    scripts = inline_scripts(html)
    run = PLAYER_RUN % {"rt": "file://" + os.path.abspath(RUNTIME)}
    out = subprocess.run(["node", "-e", PLAYER_STUB + "\n".join(scripts) + run], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


def refresh_call(html):
    """The kind and configuration of the markup's call into the page runtime's refresh."""
    found = re.search(r"\(Tovira\.que=Tovira\.que\|\|\[\]\)\.push\(\['(refresh)',(\{.*?\})\]\);</script>", html)
    assert found, html
    return found.group(1), json.loads(found.group(2))


def script_parses(script):
    return subprocess.run(["node", "--check"], input=script, capture_output=True, text=True).returncode == 0


@unittest.skipUnless(have_services(), "needs the test Redis and ClickHouse")
class VideoVastTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        no_bid = lambda request: (204, "No Content", b"")  # noqa: E731
        # "bid" is the demo catalogue's own RTB source on the banner's second level.
        cls.ssp = LoopbackSsp({"no_content": no_bid, "bid": no_bid})
        cls.redis = demo_redis()
        settings = services_settings()
        settings.update({"redis_host": "127.0.0.1", "redis_port": str(cls.redis.port),
                         "file_commonpath": COMMON, "player_path": PLAYER, "ssp_mainpath": cls.ssp.url})
        cls.server = Server(settings=settings).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.redis.stop()
        cls.ssp.stop()

    def ask(self, query, agent=DESKTOP):
        status, headers, body = self.server.get("/VideoVast?" + urllib.parse.urlencode(query),
                                                headers={"User-Agent": agent, "Referer": PAGE})
        self.assertEqual(status, 200)
        return header(headers, "Content-Type"), body.decode()

    def copy_tag(self, source_tag, share=None, passback=None):
        """A fresh tag like `source_tag`, with a fresh template whose
        publisher has revenue share `share` and, for video, the passback
        `passback`."""
        tag = dict(self.redis.hgetall(f"Tag_{source_tag}"), tag_id=str(uuid.uuid4()))
        template = self.redis.hgetall(f"tag_temp_{tag['template_id']}")
        template["template_id"] = str(uuid.uuid4())
        if share is not None:
            template["publisher_id"] = str(uuid.uuid4())
            self.redis.hset(f"Payment_Settings_{template['publisher_id']}", {"revenue_share": share})
        if passback is not None:
            settings = json.loads(template["settings"])
            settings["Passback"] = passback
            template["settings"] = json.dumps(settings)
        self.redis.hset(f"tag_temp_{template['template_id']}", template)
        tag["template_id"] = template["template_id"]
        self.redis.hset(f"Tag_{tag['tag_id']}", tag)
        return tag["tag_id"]

    def rtb_video_source(self):
        record = self.redis.hgetall(f"Adsource_{RTB_SOURCE}")
        settings = json.loads(record["src_obj"])
        settings["endpoint"] = "http://ssp.test/no_content"
        settings["mimes"] = {"image": [], "video": ["video/mp4"], "vpaid": []}
        record.update(adsourceid=str(uuid.uuid4()), adformat="Video", adtype="V_RTB",
                      src_obj=json.dumps(settings), publisher=self.redis.hgetall(f"AdUnit_{VIDEO_UNIT}")["publisher"])
        self.redis.hset(f"Adsource_{record['adsourceid']}", record)
        return record["adsourceid"]

    def bid(self, tag, source, agent=DESKTOP, **extra):
        query = {"Bid_AdSource": source, "Bid_adunitid": VIDEO_UNIT, "Bid_providerid": "p-1",
                 "Bid_Tag": tag, "Bid_Req": str(uuid.uuid4()), "Bid_CPM": "2.5", "res_cur": "USD",
                 "loc": PAGE}
        query.update(extra)
        return self.ask(query, agent)

    def test_bid_without_delivery_plays_the_passback_link_and_skips_the_gate(self):
        # Revenue share "0" and a phone visitor: the normal branch would refuse
        # both, the bid branch checks neither. The RTB video source goes
        # through the auction, which gets no bid, so the template's passback
        # plays in the outstream player.
        tag = self.copy_tag(VIDEO_TAG, share="0")
        self.assertEqual(self.ask({"tagid": tag, "loc": PAGE})[1], "invalid syntax")
        source = self.rtb_video_source()
        before = len(self.ssp.bodies("no_content"))
        kind, body = self.bid(tag, source, agent=PHONE)
        self.assertEqual(len(self.ssp.bodies("no_content")), before + 1)
        self.assertTrue(kind.startswith("application/json"), kind)
        self.assertIn("push(['video',", body)
        options = player_options(body)
        url = "https://play.northwind.example/house/promo.mp4"
        expected = (COMMON + "VastGen?video=" + urllib.parse.quote_plus(base64.b64encode(url.encode()).decode())
                    + "&passback=passback&passback_url=" + urllib.parse.quote_plus("https://play.northwind.example/"))
        self.assertEqual(options["ads"]["adTagUrl"], expected)
        self.assertTrue(options["ads"]["adTagUrl"].endswith("&passback=passback&passback_url=https%3A%2F%2Fplay.northwind.example%2F"))
        self.assertEqual(options["context"], "outstream")
        self.assertIn(f'"player":"{PLAYER}"', body)

    def test_bid_passback_forms(self):
        source = str(uuid.uuid4())  # not in the catalogue: nothing to deliver
        tag_form = self.copy_tag(VIDEO_TAG, passback={"url": "https://house.example/vast.xml?a=1&b=" + HOSTILE,
                                                       "linkOrTag": "tag"})
        options = player_options(self.bid(tag_form, source)[1])
        self.assertEqual(options["ads"]["adTagUrl"], "")  # control characters: not an address to follow
        plain = self.copy_tag(VIDEO_TAG, passback={"url": "https://house.example/vast.xml?q='\"</script>",
                                                    "linkOrTag": "tag"})
        options = player_options(self.bid(plain, source)[1])
        self.assertEqual(options["ads"]["adTagUrl"], "https://house.example/vast.xml?q='\"</script>")
        for form in ("img", "", "js"):
            tag = self.copy_tag(VIDEO_TAG, passback={"url": "https://house.example/p", "linkOrTag": form})
            self.assertEqual(self.bid(tag, source)[1], "", form)
        # An unknown tag has no template and so no passback.
        self.assertEqual(self.bid(str(uuid.uuid4()), source)[1], "")

    def test_async_tag_bid_reentry_answers_the_player_raw(self):
        # The async tag's bid re-entry shares the delivery: its answer is the
        # outstream page itself, not a document-writing script.
        status, _, body = self.server.get("/AdAsync?" + urllib.parse.urlencode(
            {"Bid_AdSource": str(uuid.uuid4()), "Bid_adunitid": VIDEO_UNIT, "Bid_Tag": VIDEO_TAG,
             "Bid_Req": str(uuid.uuid4()), "Bid_CPM": "1", "res_cur": "USD", "loc": PAGE}),
            headers={"User-Agent": DESKTOP, "Referer": PAGE})
        self.assertEqual(status, 200)
        body = body.decode()
        self.assertFalse(body.startswith("var ox_name"), body[:80])
        self.assertTrue(player_options(body)["ads"]["adTagUrl"].startswith(COMMON + "VastGen?video="))

    def test_gate_and_ad_unit_checks(self):
        self.assertEqual(self.ask({"tagid": self.copy_tag(VIDEO_TAG, share="0"), "loc": PAGE})[1], "invalid syntax")
        self.assertEqual(self.ask({"tagid": str(uuid.uuid4()), "loc": PAGE})[1], "invalid syntax")
        # The video ad unit serves computers; a phone gets nothing, not even the passback.
        self.assertEqual(self.ask({"tagid": VIDEO_TAG, "loc": PAGE}, agent=PHONE)[1], "")

    def test_banner_auto_refresh_and_its_origin(self):
        _, body = self.ask({"tagid": BANNER_TAG, "loc": PAGE})
        kind, config = refresh_call(body)
        self.assertEqual(kind, "refresh")
        self.assertEqual((config["tag"], config["loc"], config["display"]),
                         (BANNER_TAG, "https://www.hanbit-media.example", "inline"))

        # A refresh call answers the banner without a refresh.
        _, refreshed = self.ask({"tagid": BANNER_TAG, "loc": PAGE, "auto": "yes", "trackingloc": COMMON,
                                 "rand": "12345"})
        self.assertTrue(refreshed)
        self.assertNotIn("['refresh',", refreshed)

        # "trackingloc" that does not parse keeps the "loc" origin; one that
        # parses replaces it.
        for tracking, origin in (("http://[bad", "https://www.hanbit-media.example"),
                                 ("https://other.example:8443/p", "https://other.example:8443")):
            _, body = self.ask({"tagid": BANNER_TAG, "loc": PAGE, "trackingloc": tracking})
            self.assertEqual(refresh_call(body)[1]["loc"], origin, tracking)

    def test_hostile_query_values_stay_data(self):
        query = {"tagid": BANNER_TAG, "loc": "https://h.example/?" + HOSTILE, "trackingloc": HOSTILE,
                 "tagidRand": HOSTILE, "rand": HOSTILE, "scrSize": HOSTILE, "priority_next": HOSTILE}
        _, body = self.ask(query)
        self.assertNotIn("pwned", body)
        for script in inline_scripts(body):
            self.assertTrue(script_parses(script), script)
        _, body = self.ask(dict(query, tagid=HOSTILE))
        self.assertEqual(body, "invalid syntax")


if __name__ == "__main__":
    unittest.main()
