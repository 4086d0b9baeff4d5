"""The demo page's header bidding placement in headless Chromium with the
real Prebid.js (Tovira.js) against the real server, a loopback Prebid bidder
(deploy/demo/demo_bidder.py) and the demo SSP: the first level's auction gets
no bid and the page asks for the next level; that multi-format level runs a
second auction and the server decides it by price: the Prebid bid renders in
the page and its request, response, win and impression are rows in
ClickHouse, or the direct campaign or the RTB banner is delivered instead
when it pays more."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))
sys.path.insert(0, HERE)

from harness import Server, clickhouse_query, demo_redis, free_port, services_settings  # noqa: E402
from demo_site import DemoSiteTest, can_run, wait_listening as wait_port, wait_rows  # noqa: E402

FRONT_PAGE_TAG = "a7f3c9e1-4b2d-4c8e-9f1a-3d5e7b9c1f2a"
TAG = "97c531a7-597e-4388-b53a-e243ed030265"
UNIT = "d8947df9-b70a-40d4-9e21-e927e0f29751"
FIRST_LOOK = "77cb77e3-8e17-43da-a662-c364edd091f6"
OPEN_AUCTION = "067c6525-28d1-4a23-8e7f-7e28ab300193"
DIRECT = "eca5b309-fa9a-469b-bd18-e94efaa6fda8"
RTB = "a0000005-0b1c-4d2e-8f3a-4b5c6d7e8f90"
NO_BID_TAG = "1bb2077d-fb3e-41f8-ad1f-45916a204439"
HIGH_TAG = "52b65f1f-3248-486d-ba1b-ffab1fdae006"
LOW_TAG = "f12f8e4d-dc26-4ffc-9b40-fc234ec86396"
ZERO_TAG = "3f0c2d1e-7a6b-4c5d-9e8f-0a1b2c3d4e5f"
VIDEO_BID_TAG = "5d9e8c7b-6a5f-4e3d-9c2b-1a0f9e8d7c6b"
PRICES = {HIGH_TAG: 1.5, LOW_TAG: 1.0, ZERO_TAG: 0}
DSP_IMPRESSION = "https://dsp.example/outstream-imp"
TEMPLATE = "901b6e87-6e74-43ae-bfad-8edc736a5874"
# The first script of this passback throws; the markup and the script after it stay.
THROWING_PASSBACK = ("<script>throw new Error('broken passback')</script><b class='house-ad'>house ad</b>"
                     "<script>window.passbackRan = (window.passbackRan || 0) + 1;</script>")
# The ad unit serves computers only.
DESKTOP = {"User-Agent": "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                         "Chrome/120.0.0.0 Safari/537.36"}


def query_of(url):
    return urllib.parse.parse_qs(urllib.parse.urlsplit(url).query)


@unittest.skipUnless(can_run(), "needs node, Chromium, playwright-core (scripts/setup.sh) and the test services")
class PrebidPageTest(unittest.TestCase):
    @classmethod
    def wait_listening(cls, port):
        wait_port(port, f"the helper on port {port}")

    stop_site = classmethod(DemoSiteTest.stop_site.__func__)

    @classmethod
    def setUpClass(cls):
        cls.redis = demo_redis()
        cls.addClassCleanup(cls.redis.stop)
        cls.site_port, cls.cdn_port, cls.ssp_port, cls.bidder_port = (free_port() for _ in range(4))
        cdn = f"127.0.0.1:{cls.cdn_port}"
        settings = services_settings()
        settings.update({"redis_host": "127.0.0.1", "redis_port": str(cls.redis.port),
                         "webpath_protocol": "https://",
                         "webpath_images": f"{cdn}/creatives/images", "webpath_image": f"{cdn}/creatives/html5",
                         "script_viewability": f"https://{cdn}/lib/viewability.js",
                         "library_path": f"https://{cdn}/lib", "player_path": f"https://{cdn}/player",
                         "ssp_mainpath": f"https://127.0.0.1:{cls.ssp_port}/openrtb",
                         "cors_allowed_origins": f"https://127.0.0.1:{cls.site_port}"})
        cls.server = Server(settings=settings)
        with open(os.path.join(cls.server.dir, "configuration.env"), "a") as f:
            f.write(f"webpath_delivery=127.0.0.1:{cls.server.port}\n")
            f.write(f"file_commonpath=https://127.0.0.1:{cls.server.port}/\n")
            f.write(f"ssp_ca_file={cls.server.cert}\n")
        cls.addClassCleanup(cls.server.stop)
        cls.server.start()

        demo = os.path.join(ROOT, "deploy", "demo")
        # A video bid: the demo clip from the static origin.
        clip = f"https://{cdn}/creatives/images/video/tovira_demo_6s.mp4"
        vast = (f'<VAST version="3.0"><Ad id="o1"><InLine><AdSystem>DSP</AdSystem><AdTitle>Clip</AdTitle>'
                f'<Impression><![CDATA[{DSP_IMPRESSION}]]></Impression><Creatives><Creative><Linear>'
                f'<Duration>00:00:06</Duration><MediaFiles><MediaFile delivery="progressive" type="video/mp4" '
                f'width="320" height="180"><![CDATA[{clip}]]></MediaFile></MediaFiles></Linear></Creative>'
                f'</Creatives></InLine></Ad></VAST>')
        prices = {**PRICES, VIDEO_BID_TAG: {"price": 2.0, "vast": vast}}
        cls.helpers = [
            subprocess.Popen([sys.executable, os.path.join(demo, "demo_ssp.py"), str(cls.ssp_port), cls.server.cert,
                              cls.server.key], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE),
            subprocess.Popen([sys.executable, os.path.join(demo, "demo_bidder.py"), str(cls.bidder_port),
                              cls.server.cert, cls.server.key, json.dumps(prices)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)]
        for helper in cls.helpers:
            cls.addClassCleanup(helper.wait, 10)
            cls.addClassCleanup(helper.terminate)
        cls.site_dir = tempfile.mkdtemp(prefix="tovira-site-")
        cls.addClassCleanup(shutil.rmtree, cls.site_dir, ignore_errors=True)
        cls.site = subprocess.Popen(
            [os.path.join(ROOT, "scripts", "demo_site.sh"), cls.site_dir, f"https://127.0.0.1:{cls.server.port}/",
             FRONT_PAGE_TAG, cls.server.cert, cls.server.key, str(cls.site_port), str(cls.cdn_port)],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        cls.addClassCleanup(cls.stop_site)
        for port in (cls.site_port, cls.cdn_port, cls.ssp_port, cls.bidder_port):
            cls.wait_listening(port)
        # The catalogue's bidder address points at this test's bidder.
        for source, tag in ((FIRST_LOOK, NO_BID_TAG), (OPEN_AUCTION, HIGH_TAG)):
            cls.set_bidder(source, tag)

    @classmethod
    def set_bidder(cls, source, tag):
        params = {"tag_id": tag, "server": f"https://127.0.0.1:{cls.bidder_port}/"}
        cls.redis.cli("HSET", f"Adsource_{source}", "src_obj", json.dumps({"bidder": "tovira", "params": params}))

    def setUp(self):
        self.addCleanup(self.set_bidder, OPEN_AUCTION, HIGH_TAG)
        self.addCleanup(self.redis.cli, "HSET", f"Adsource_{DIRECT}", "bidprice", "1000")

    def visit(self, expect):
        out = subprocess.run(
            ["node", os.path.join(HERE, "visit_prebid_page.mjs"), f"https://127.0.0.1:{self.site_port}/index.html",
             f"https://127.0.0.1:{self.server.port}/", expect],
            check=True, capture_output=True, text=True, timeout=180).stdout
        seen = json.loads(out)
        self.assertNotIn("failure", seen, json.dumps(seen, indent=1))
        self.assertEqual(seen["errors"], [])
        self.assertEqual(seen["adRequestsBeforeScroll"], 0)
        return seen

    def calls(self, seen, path):
        return [u for u in seen["server"] if urllib.parse.urlsplit(u).path == path]

    def slot_calls(self, seen):
        """The placement's /AdAsync calls: the tag, the next level, the decision."""
        calls = [query_of(u) for u in self.calls(seen, "/AdAsync") if query_of(u).get("tagid") == [TAG]]
        self.assertEqual(len(calls), 3, json.dumps(seen["server"], indent=1))
        first, next_level, decision = calls
        self.assertNotIn("adtype", first)
        # The first level's bidder did not bid: the page asks for the next one.
        self.assertEqual((next_level["adtype"], next_level["priority"], next_level["priority_next"]),
                         (["PrebidPriority"], ["0"], ["1"]))
        self.assertEqual(decision["MultiAdformatPriority"], ["1"])
        self.assertEqual(decision["Is_MultiAd"], ["yes", "yes"])
        self.assertEqual(decision["requestId"], next_level["requestId"])
        return decision

    def test_prebid_bid_above_direct_and_rtb_renders_in_the_page(self):
        seen = self.visit("#demo-bidder-price")
        self.assertEqual(seen["shown"]["text"], "1.5 USD")
        decision = self.slot_calls(seen)
        self.assertEqual(decision["highestBidCpm"], ["1.5"])
        request_id = decision["requestId"][0]
        # Both auctions asked the bidder, with the catalogue's parameters.
        self.assertEqual([query_of(u)["tag_id"] for u in seen["bidder"]], [[NO_BID_TAG], [HIGH_TAG]])

        where = f"request_id = toUUID('{request_id}')"
        requests = wait_rows(f"SELECT adsource_id FROM tv_requests_stats WHERE {where} AND adsource_id IN "
                             f"(toUUID('{FIRST_LOOK}'), toUUID('{OPEN_AUCTION}'))")
        self.assertEqual(sorted(r["adsource_id"] for r in requests), sorted([FIRST_LOOK, OPEN_AUCTION]))
        for table in ("tv_response_stats", "tv_win_stats", "tv_data_bkt_m"):
            with self.subTest(table):
                rows = wait_rows(f"SELECT * FROM {table} WHERE {where} AND adsource_id = toUUID('{OPEN_AUCTION}')")
                self.assertEqual(len(rows), 1, rows)
                self.assertEqual(rows[0]["adunit_id"], UNIT)
        # The bidder without a bid has no response row.
        self.assertEqual(wait_rows(f"SELECT * FROM tv_response_stats WHERE {where} AND "
                                   f"adsource_id = toUUID('{FIRST_LOOK}')", timeout=1), [])
        impression = query_of(self.calls(seen, "/Impression")[-1])
        self.assertEqual(impression["won_price"], ["1.5"])
        self.assertEqual(impression["res_cur"], ["USD"])

    def test_direct_campaign_paying_more_is_delivered(self):
        self.redis.cli("HSET", f"Adsource_{DIRECT}", "bidprice", "5000")  # KRW: about 3.79 USD
        seen = self.visit("img[src$='hanbit_plus_300x250.svg']")
        decision = self.slot_calls(seen)
        self.assertEqual(decision["highestBidCpm"], ["1.5"])
        rows = wait_rows(f"SELECT * FROM tv_data_bkt_m WHERE request_id = toUUID('{decision['requestId'][0]}')")
        self.assertEqual([r["adsource_id"] for r in rows], [DIRECT])

    def test_rtb_bid_paying_more_is_delivered(self):
        self.set_bidder(OPEN_AUCTION, LOW_TAG)  # 1.0 against the SSP's 1.2 and the direct 0.76
        seen = self.visit("xpath=//div[text()='Demo SSP banner']")
        decision = self.slot_calls(seen)
        self.assertEqual(decision["highestBidCpm"], ["1"])
        wins = wait_rows(f"SELECT * FROM tv_win_stats WHERE request_id = toUUID('{decision['requestId'][0]}')")
        self.assertEqual([w["adsource_id"] for w in wins], [RTB])

    def test_no_bid_on_the_last_level_shows_the_passback(self):
        levels = f"adunit_adsource_{UNIT}"
        second = self.redis.cli("HGET", levels, "priority_2").strip()
        self.addCleanup(self.redis.cli, "HSET", levels, "priority_2", second)
        self.addCleanup(self.set_bidder, FIRST_LOOK, NO_BID_TAG)
        self.redis.cli("HDEL", levels, "priority_2")
        # A bid of price 0 is no bid.
        for bidder_tag in (NO_BID_TAG, ZERO_TAG):
            with self.subTest(bidder_tag=bidder_tag):
                self.set_bidder(FIRST_LOOK, bidder_tag)
                seen = self.visit("xpath=//div[contains(text(), 'Hanbit Media house ad')]")
                calls = [query_of(u) for u in self.calls(seen, "/AdAsync") if query_of(u).get("tagid") == [TAG]]
                self.assertEqual(len(calls), 1, calls)
                self.assertEqual([query_of(u)["tag_id"] for u in seen["bidder"]], [[bidder_tag]])
                self.assertEqual([u for u in self.calls(seen, "/Ad_Win") + self.calls(seen, "/Impression")
                                  if FIRST_LOOK in u], [])

    def test_callbacks_with_bad_values_deliver_nothing_wrong(self):
        def decide(**values):
            query = {"tagid": TAG, "MultiAdformatPriority": "1", "highestBidCpm": "2", "Is_MultiAd": "yes",
                     "rand": "abcdef0123", "requestId": "9b1d2c3e-4f5a-4b6c-8d7e-0f1a2b3c4d5e"}
            query.update(values)
            status, _, body = self.server.get("/AdAsync?" + urllib.parse.urlencode(query), headers=DESKTOP)
            self.assertEqual(status, 200)
            return body.decode()

        self.assertEqual(decide(), "Prebidwon")
        # A price that is not a plain non-negative number never competes: the
        # RTB bid (1.2) wins over the direct campaign (0.76).
        for price in ("abc", "-5", "1e400", "NaN"):
            with self.subTest(price):
                self.assertIn("Demo SSP banner", decide(highestBidCpm=price))
        # A level that is not there, or a tag that is gone: nothing is decided
        # ("x" reads as the first level, which is not multi-format).
        for priority in ("7", "-1", "x"):
            with self.subTest(priority):
                answer = decide(MultiAdformatPriority=priority)
                self.assertNotEqual(answer, "Prebidwon")
                self.assertNotIn("Demo SSP banner", answer)
        self.assertEqual(decide(tagid="00000000-0000-4000-8000-000000000000"), "invalid syntax")
        # A request id that is not a UUID is replaced, never written back.
        answer = decide(highestBidCpm="0", requestId="x'</script><b>")
        self.assertIn("Demo SSP banner", answer)
        self.assertNotIn("</script><b>", answer)
        self.assertNotIn("x%27", answer)

    def visit_slots(self, page, bidding, passback=None):
        out = subprocess.run(["node", os.path.join(HERE, "visit_prebid_slots.mjs"), page,
                              f"https://127.0.0.1:{self.server.port}/", bidding] + ([passback] if passback else []),
                             check=True, capture_output=True, text=True, timeout=180).stdout
        seen = json.loads(out)
        self.assertNotIn("failure", seen, json.dumps(seen, indent=1))
        self.assertEqual(seen["errors"], [])
        return seen

    def tag_page(self, name, body_of):
        """Writes the site page `name`, whose body is `body_of(slot)`, `slot`
        giving the async tag of a tag id (each with an address of its own, a
        cache-buster as tags carry, so that the browser asks for each)."""
        server = f"https://127.0.0.1:{self.server.port}"
        page = f"https://127.0.0.1:{self.site_port}/{name}"
        count = iter(range(1, 100))
        slot = lambda tag: (f"<script src='{server}/AdAsync?tagid={tag}&loc={urllib.parse.quote(page, safe='')}"  # noqa: E731
                            f"&cb={next(count)}'></script>")
        head, body = body_of(slot)
        with open(os.path.join(self.site_dir, "site", name), "w") as f:
            f.write(f"<!doctype html><html><head>{head}</head><body style='margin:0'>{body}</body></html>")
        return page

    def prebid_tag(self, name, bidder_tag, passback=None, levels=None):
        """A tag of its own whose ad unit's one level is one Prebid source of
        the demo bidder answering as `bidder_tag` (or `levels`, the ad unit's
        levels, the source standing last); its template's passback is
        `passback` (the demo template's when None). Returns (tag, source)."""
        tag, unit, source = (f"{name}-0000-4000-8000-{n:012d}" for n in (1, 2, 3))
        template = TEMPLATE
        if passback is not None:
            template = f"{name}-0000-4000-8000-000000000004"
            record = self.redis.hgetall(f"tag_temp_{TEMPLATE}")
            settings = json.loads(record["settings"])
            settings["Passback"] = {"url": passback, "linkOrTag": "tag", "destination_url": ""}
            record.update(template_id=template, settings=json.dumps(settings))
            self.redis.hset(f"tag_temp_{template}", record)
        self.redis.hset(f"Tag_{tag}", {**self.redis.hgetall(f"Tag_{TAG}"), "tag_id": tag, "template_id": template,
                                       "banner_adunit_id": unit})
        self.redis.hset(f"AdUnit_{unit}", {**self.redis.hgetall(f"AdUnit_{UNIT}"), "adunit_id": unit})
        levels = (levels or []) + [[source]]
        self.redis.hset(f"adunit_adsource_{unit}", {f"priority_{n}": json.dumps([{"adsourceid": s} for s in level])
                                                    for n, level in enumerate(levels, 1)})
        self.prebid_source(source, bidder_tag)
        return tag, source

    def prebid_source(self, source, bidder_tag):
        """A Prebid source of its own: the demo bidder answering as `bidder_tag`."""
        params = {"tag_id": bidder_tag, "server": f"https://127.0.0.1:{self.bidder_port}/"}
        self.redis.hset(f"Adsource_{source}", {**self.redis.hgetall(f"Adsource_{FIRST_LOOK}"), "adsourceid": source,
                                               "src_obj": json.dumps({"bidder": "tovira", "params": params})})
        return source

    def test_slots_beside_the_publishers_own_auction(self):
        """Two Prebid slots of one tag and a third whose passback throws, on a
        page that runs its own Prebid.js auction and includes the runtime
        twice: each slot renders its own bid under its own request id, the
        throwing passback still fills its slot, the runtime and its Prebid.js
        load once, and the publisher keeps its ad units, bids and
        configuration."""
        bidding, source = self.prebid_tag("0b1d0000", HIGH_TAG)
        passback, _ = self.prebid_tag("0b1d0001", NO_BID_TAG, THROWING_PASSBACK)
        server = f"https://127.0.0.1:{self.server.port}"
        status, _, body = self.server.get(f"/AdAsync?tagid={bidding}", headers=DESKTOP)
        self.assertEqual(status, 200)
        runtime = server + re.search(r"/rt/[0-9a-f]+/tovira-runtime\.js", body.decode()).group(0)
        publisher = f"""
<script src='https://127.0.0.1:{self.cdn_port}/lib/Tovira.js'></script>
<script src='{runtime}'></script><script src='{runtime}'></script>
<script>
window.pub = {{ done: false }};
pbjs.que.push(function () {{
  pbjs.addAdUnits([{{ code: 'pub-slot', mediaTypes: {{ banner: {{ sizes: [[300, 250]] }} }},
    bids: [{{ bidder: 'tovira', params: {{ tag_id: '{LOW_TAG}', server: 'https://127.0.0.1:{self.bidder_port}/' }} }}] }}]);
  pbjs.setConfig({{ priceGranularity: 'high', publisherMarker: 'kept' }});
  pbjs.requestBids({{ adUnitCodes: ['pub-slot'], timeout: 8000, bidsBackHandler: function () {{ pub.done = true; }} }});
}});
</script>"""
        page = self.tag_page("slots.html", lambda slot: (
            publisher, f"<div id='slot-a1'>{slot(bidding)}</div><div id='slot-a2'>{slot(bidding)}</div>"
                       f"<div id='slot-b'>{slot(passback)}</div>"))
        seen = self.visit_slots(page, "slot-a1,slot-a2", "slot-b")
        self.assertEqual(seen["slots"], {"slot-a1": "1.5 USD", "slot-a2": "1.5 USD", "slot-b": "house ad"})
        state = seen["state"]
        self.assertEqual(state["version"], 1)
        self.assertEqual(sorted(state["kinds"]), ["prebid"] * 3)
        self.assertEqual(seen["prebidLoads"], 1)
        # The throwing script is reported once; the script after it ran once.
        self.assertEqual(len([c for c in seen["console"] if "Tovira: a script of the ad failed" in c]), 1,
                         seen["console"])
        # The publisher's Prebid.js: its one ad unit, its bid, its settings,
        # and a later auction of its own; our units are on our own copy.
        self.assertEqual(state["publisherUnits"], ["pub-slot"])
        self.assertEqual(state["publisherBids"], [1])
        self.assertEqual(state["publisherConfig"], ["high", "kept"])
        self.assertEqual(state["publisherAgain"], [1])
        self.assertEqual(len(state["ourUnits"]), 3)
        self.assertTrue(all(code.startswith("Prebid_") for code in state["ourUnits"]))

        # Each bidding slot counted its own win and impression under its own
        # request id.
        wins = [query_of(u) for u in self.calls(seen, "/Ad_Win") if source in u]
        request_ids = sorted(w["req_id"][0] for w in wins)
        self.assertEqual(len(set(request_ids)), 2, wins)
        impressions = [query_of(u) for u in self.calls(seen, "/Impression") if source in u]
        self.assertEqual(sorted(i["req_id"][0] for i in impressions), request_ids)
        self.assertEqual([i["won_price"] for i in impressions], [["1.5"], ["1.5"]])
        # The click into the first slot's frame counts for that slot alone.
        clicks = [query_of(u)["requestid"][0] for u in self.calls(seen, "/Click") if source in u]
        self.assertEqual(len(clicks), 1, clicks)
        self.assertIn(clicks[0], request_ids)
        for table in ("tv_win_stats", "tv_data_bkt_m"):
            with self.subTest(table):
                ids = ", ".join(f"toUUID('{i}')" for i in request_ids)
                rows = clickhouse_query(f"SELECT toString(request_id) AS id FROM {table} WHERE adsource_id = "
                                        f"toUUID('{source}') AND request_id IN ({ids})", expect=2)
                self.assertEqual(sorted(r["id"] for r in rows), request_ids)

    def test_an_outstream_video_bid_wins_a_multi_format_level(self):
        """A banner ad unit's level with a Prebid banner source and a Prebid
        video source: its one ad unit takes banner and outstream video bids;
        the video bid pays more and plays in the slot's outstream player in
        place of the banner frame, its win and impression counted once."""
        tag, banner = self.prebid_tag("0b1d0003", LOW_TAG)
        video = self.prebid_source("0b1d0003-0000-4000-8000-000000000013", VIDEO_BID_TAG)
        self.redis.hset(f"Adsource_{video}", {"adformat": "Video", "adtype": "V_PBID"})
        unit = "0b1d0003-0000-4000-8000-000000000002"
        self.redis.hset(f"adunit_adsource_{unit}", {
            "priority_1": json.dumps([{"adsourceid": banner}, {"adsourceid": video}])})
        page = self.tag_page("outstream.html", lambda slot: ("", f"<div id='slot'>{slot(tag)}</div>"))
        seen = self.visit_slots(page, "slot:video")
        played = seen["slots"]["slot"]
        self.assertTrue(played["src"].endswith("/tovira_demo_6s.mp4"), played)
        self.assertTrue((played["box"] or "").startswith("rm_videowrapper_"), played)
        self.assertEqual(played["frames"], 0, played)
        # One auction asked both sources in one ad unit.
        self.assertEqual(sorted(query_of(u)["tag_id"][0] for u in seen["bidder"]), sorted([LOW_TAG, VIDEO_BID_TAG]))
        wins = [query_of(u)["req_id"] for u in self.calls(seen, "/Ad_Win") if video in u]
        impressions = [query_of(u) for u in self.calls(seen, "/Impression") if video in u]
        self.assertEqual(len(wins), 1, seen["server"])
        self.assertEqual([i["req_id"] for i in impressions], wins)
        self.assertEqual(impressions[0]["won_price"], ["2"])
        self.assertEqual([u for u in self.calls(seen, "/Ad_Win") if banner in u], [])
        self.assertIn(DSP_IMPRESSION, seen["external"])

    def test_a_later_prebid_level_reached_by_the_decision_runs_in_the_slot(self):
        """Level 1's bidder does not bid; level 2 mixes a Prebid source without
        a bid and an RTB source whose floor the SSP's bid does not reach, so
        the decision delivers nothing there and answers level 3's bidder list:
        the slot runs that level's auction and shows its bid, not the list."""
        first = self.prebid_source("0b1d0002-0000-4000-8000-000000000011", NO_BID_TAG)
        second = self.prebid_source("0b1d0002-0000-4000-8000-000000000012", NO_BID_TAG)
        rtb = "0b1d0002-0000-4000-8000-000000000013"
        self.redis.hset(f"Adsource_{rtb}", {**self.redis.hgetall(f"Adsource_{RTB}"), "adsourceid": rtb,
                                            "bidprice": "100000"})
        tag, source = self.prebid_tag("0b1d0002", HIGH_TAG, levels=[[first], [second, rtb]])
        page = self.tag_page("later.html", lambda slot: ("", f"<div id='slot'>{slot(tag)}</div>"))
        seen = self.visit_slots(page, "slot")
        self.assertEqual(seen["slots"], {"slot": "1.5 USD"})
        calls = [query_of(u) for u in self.calls(seen, "/AdAsync")]
        self.assertEqual([c.get("adtype", c.get("highestBidCpm")) for c in calls[1:]],
                         [["PrebidPriority"], ["0"]], calls)
        # The level-3 auction asked the bidder; its bid won and was counted.
        self.assertEqual([query_of(u)["tag_id"] for u in seen["bidder"]], [[NO_BID_TAG], [NO_BID_TAG], [HIGH_TAG]])
        self.assertEqual(len([u for u in self.calls(seen, "/Ad_Win") if source in u]), 1)
        self.assertEqual(seen["state"]["ourBids"], ["tovira"])
        # A page without a CMP: the auctions ran without consent strings.
        self.assertEqual(seen["state"]["consent"], [{"gdpr": None, "usp": None}] * 3)

    def test_consent_comes_from_the_pages_cmp(self):
        """A page with a TCF and a US Privacy CMP: our Prebid.js asks them and
        hands their strings to the bidders; a page without one (the other
        tests) runs its auctions without."""
        tag, _ = self.prebid_tag("0b1d0003", HIGH_TAG)
        cmp = """<script>
window.__tcfapi = function (command, version, callback) {
  var data = { tcString: 'CPtovira-test', gdprApplies: true, eventStatus: 'tcloaded', cmpStatus: 'loaded',
               listenerId: 1, tcfPolicyVersion: 4, purpose: { consents: {} }, vendor: { consents: {} } };
  if (command === 'ping') callback({ cmpLoaded: true, apiVersion: '2.2', gdprApplies: true }, true);
  else if (command === 'removeEventListener') callback(true, true);
  else callback(data, true);
};
window.__uspapi = function (command, version, callback) { callback({ version: 1, uspString: '1YNN' }, true); };
</script>"""
        page = self.tag_page("consent.html", lambda slot: (cmp, f"<div id='slot'>{slot(tag)}</div>"))
        seen = self.visit_slots(page, "slot")
        self.assertEqual(seen["slots"], {"slot": "1.5 USD"})
        self.assertEqual(seen["state"]["consent"], [{"gdpr": "CPtovira-test", "usp": "1YNN"}])


if __name__ == "__main__":
    unittest.main()
