"""Money in the programmatic flows, end to end over a loopback SSP: the floor
and the bid meet in one currency, an answer that is worth nothing is only
its own source's no-bid, the SSP is told the time it really has, RTB video is
noticed and billed, and the statistics rows name only real requests and
wins."""

import json
import time
import unittest
import urllib.parse
import uuid
import xml.etree.ElementTree as ET

from harness import readable, Server, clickhouse_query, demo_redis, have_services, header, services_settings
from loopback_ssp import LoopbackSsp, bid_answer
import test_rtb
from test_async_tag import BANNER_PASSBACK, DESKTOP, PAGE, written_markup
from test_video_bids import PARTNER_VAST, RTB_SOURCE, VAST, VIDEO_TAG, VIDEO_UNIT, first_level_copy

HANBIT = "5f2c1a3e-8d4b-4c6f-9a1e-2b3c4d5e6f70"  # the banner tag's publisher
NORTHWIND = "7a9e0c1d-2f3b-4d5e-8f6a-1b2c3d4e5f60"  # the video tag's publisher
RATE = 1318.55  # won per dollar in the demo rates
DIRECT_PROVIDER = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"
SSP_PROVIDER = "1b2c3d4e-5f6a-4b7c-9d8e-0f1a2b3c4d5e"


def timed_bid(share):
    """Bids 1.5 after `share` of the tmax the request advertised."""
    def answer(request):
        time.sleep(request["tmax"] * share / 1000)
        return bid_answer(1.5)(request)
    return answer


def hang_for(seconds):
    def answer(request):
        time.sleep(seconds)
        return 204, "No Content", b""
    return answer


ANSWERS = {
    "usd_2_5": bid_answer(2.5),
    "usd_0_9": bid_answer(0.9),
    "krw_500": bid_answer(500, cur="KRW"),
    "krw_1500": bid_answer(1500, cur="KRW"),
    "win": bid_answer(2.5),
    "empty_seats": lambda r: (200, "OK", json.dumps({"ads": {"Response": {"cur": "USD", "seatbid": []}}}).encode()),
    "empty_bid": lambda r: (200, "OK", json.dumps(
        {"ads": {"Response": {"cur": "USD", "seatbid": [{"bid": [], "seat": "s"}]}}}).encode()),
    "zero": bid_answer(0),
    "negative": bid_answer(-0.5),
    "half_tmax": timed_bid(0.5),
    "slow_level": hang_for(5),
    "video": bid_answer(3.0, adm=VAST, w=640, h=360),
    "inactive": bid_answer(9.0),
}


def rows(table, column, value):
    return int(clickhouse_query(f"SELECT count() AS n FROM {table} WHERE {column} = toUUID('{value}')")[0]["n"])


@unittest.skipUnless(have_services(), "needs the test Redis and ClickHouse")
class ProgrammaticMoneyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ssp = LoopbackSsp(ANSWERS)
        cls.addClassCleanup(cls.ssp.stop)
        cls.redis = demo_redis()
        cls.addClassCleanup(cls.redis.stop)
        settings = services_settings()
        settings.update({"redis_host": "127.0.0.1", "redis_port": str(cls.redis.port),
                         "ssp_mainpath": cls.ssp.url, "log_debug": "true", "adapter_adomain": "tovira.example",
                         "webpath_protocol": "https://", "webpath_delivery": "ads.tovira.test",
                         # This server's own public address is not reachable from here: the
                         # adapter must build its own documents in-process.
                         "file_commonpath": "https://unreachable.tovira.invalid/"})
        cls.server = Server(settings=settings).start()
        cls.addClassCleanup(cls.server.stop)

    def setUp(self):
        self.currencies("KRW", "USD")

    def currencies(self, account, bidding, publisher=HANBIT):
        self.redis.cli("HSET", f"Settings_{publisher}", "account_currency", account, "bidding_currency", bidding)

    rtb_source = test_rtb.RtbTest.rtb_source

    def waterfall(self, *levels, tmax=None, bidprice=None):
        """A fresh banner tag whose fresh ad unit has one level per entry of
        `levels` (a list of SSP cases each); the tag and the source ids by level."""
        tag, unit, _ = test_rtb.RtbTest.tag_for(self)
        ids = []
        for number, cases in enumerate(levels, start=1):
            level = []
            for case in cases:
                source = self.rtb_source(case)
                record = self.redis.hgetall(f"Adsource_{source}")
                settings = json.loads(record["src_obj"])
                if tmax is not None:
                    settings["tmax"] = str(tmax.get(case, settings["tmax"]))
                changes = {"src_obj": json.dumps(settings)}
                if bidprice is not None:
                    changes["bidprice"] = bidprice
                record.update(changes)
                self.redis.hset(f"Adsource_{source}", record)
                level.append(source)
            self.redis.cli("HSET", f"adunit_adsource_{unit}", f"priority_{number}",
                           json.dumps([{"adsourceid": s} for s in level]))
            ids.append(level)
        return tag, unit, ids

    def ask(self, tag):
        code, _, body = self.server.get("/AdAsync?" + urllib.parse.urlencode({"tagid": tag, "loc": PAGE}),
                                        headers={"User-Agent": DESKTOP, "Referer": PAGE, "Cookie": "b_id=u1"})
        self.assertEqual(code, 200)
        return readable(written_markup(body.decode()))

    def wait_rows(self, expected):
        """Polls until {(table, adsource): count} holds, and returns what was seen."""
        deadline = time.time() + 30
        seen = {}
        while time.time() < deadline:
            seen = {key: rows(key[0], "adsource_id", key[1]) for key in expected}
            if seen == expected:
                break
            time.sleep(0.5)
        return seen

    def test_floor_and_bid_meet_in_the_bidding_currency(self):
        cases = [
            # account KRW, bidding USD: a floor of 1318.55 KRW is 1 USD
            ("KRW", "USD", str(RATE), "usd_2_5", 1.0, True),
            ("KRW", "USD", str(RATE), "usd_0_9", 1.0, False),
            # account USD, bidding KRW: a floor of 1 USD is 1318.55 KRW
            ("USD", "KRW", "1", "krw_500", RATE, False),
            ("USD", "KRW", "1", "krw_1500", RATE, True),
        ]
        for account, bidding, price, case, told, wins in cases:
            with self.subTest(f"{account}->{bidding} {case}"):
                self.currencies(account, bidding)
                tag, _, [[source]] = self.waterfall([case], bidprice=price)
                markup = self.ask(tag)
                request = json.loads(self.ssp.bodies(case)[-1])
                self.assertEqual(request["imp"][0]["bidfloor"], told)
                self.assertEqual(request["cur"], [bidding])
                self.assertEqual(f"adsource_id={source}" in markup, wins, markup[:300])
                self.assertEqual(BANNER_PASSBACK in markup, not wins)

    def test_empty_or_worthless_answers_are_only_their_sources_no_bid(self):
        expected_rows = {}
        for case in ("empty_seats", "empty_bid", "zero", "negative"):
            with self.subTest(case):
                tag, _, [[nothing, real]] = self.waterfall([case, "win"], bidprice="0")
                markup = self.ask(tag)
                self.assertIn(f"adsource_id={real}&", markup)
                self.assertNotIn(f"adsource_id={nothing}&", markup)
                # Both were asked; only the real bid is a response and a win.
                expected_rows.update({("tv_requests_stats", nothing): 1, ("tv_response_stats", nothing): 0,
                                      ("tv_win_stats", nothing): 0, ("tv_requests_stats", real): 1,
                                      ("tv_response_stats", real): 1, ("tv_win_stats", real): 1})
        # A zero price alone at a floor of 0 sells nothing.
        tag, _, [[zero]] = self.waterfall(["zero"], bidprice="0")
        self.assertIn(BANNER_PASSBACK, self.ask(tag))
        expected_rows.update({("tv_requests_stats", zero): 1, ("tv_win_stats", zero): 0})
        self.assertEqual(self.wait_rows(expected_rows), expected_rows)

    def test_the_ssp_is_told_the_time_it_gets(self):
        # An answer at half the advertised time is used; the time told is
        # within the request's budget (1000 ms less the margins) and the
        # source's own tmax.
        for tmax, bound in ((2000, 960), (200, 160)):
            with self.subTest(tmax=tmax):
                tag, _, [[source]] = self.waterfall(["half_tmax"], tmax={"half_tmax": tmax})
                markup = self.ask(tag)
                told = json.loads(self.ssp.bodies("half_tmax")[-1])["tmax"]
                self.assertGreater(told, 50)
                self.assertLessEqual(told, bound)
                self.assertIn(f"adsource_id={source}&", markup)

    def test_a_slow_first_level_leaves_the_next_its_remaining_time(self):
        cases = [
            # The first level takes the whole budget: the next is never asked.
            ("whole budget", 2000, False),
            # It takes 400 ms of it: the next is told what is left and wins.
            ("part of it", 400, True),
        ]
        for name, first_tmax, second_called in cases:
            with self.subTest(name):
                before = len(self.ssp.bodies("half_tmax"))
                tag, _, [[slow], [second]] = self.waterfall(
                    ["slow_level"], ["half_tmax"], tmax={"slow_level": first_tmax, "half_tmax": 2000})
                started = time.monotonic()
                markup = self.ask(tag)
                self.assertLess(time.monotonic() - started, 3)
                called = len(self.ssp.bodies("half_tmax")) - before
                self.assertEqual(called, 1 if second_called else 0)
                self.assertEqual(f"adsource_id={second}&" in markup, second_called)
                if second_called:
                    told = json.loads(self.ssp.bodies("half_tmax")[-1])["tmax"]
                    self.assertLessEqual(told, 1000 - 10 - 30 - first_tmax + 10 + 50)
                    self.assertGreater(told, 300)
                else:
                    line = f"{second}=not called;"
                    deadline = time.time() + 5
                    while line not in self.server.read_stdout() and time.time() < deadline:
                        time.sleep(0.1)
                    self.assertIn(line, self.server.read_stdout())
                expected = {("tv_requests_stats", slow): 1, ("tv_requests_stats", second): int(second_called)}
                self.assertEqual(self.wait_rows(expected), expected)

    def test_inactive_provider_is_never_asked(self):
        provider = str(uuid.uuid4())
        record = dict(self.redis.hgetall(f"Provider_{SSP_PROVIDER}"), provider_id=provider, status="0")
        self.redis.hset(f"Provider_{provider}", record)
        tag, _, [[source]] = self.waterfall(["inactive"])
        self.redis.cli("HSET", f"Adsource_{source}", "provider", provider)
        self.assertIn(BANNER_PASSBACK, self.ask(tag))
        self.assertEqual(self.ssp.bodies("inactive"), [])
        time.sleep(1)  # nothing to wait for: no row may appear
        self.assertEqual(rows("tv_requests_stats", "adsource_id", source), 0)

    def test_adapter_answers_no_bid_for_nothing(self):
        tag_zero, _, _ = self.waterfall(["zero"], bidprice="0")
        tag_win, _, [[win]] = self.waterfall(["win"], bidprice="0")
        for tag, bids in ((tag_zero, False), (tag_win, True)):
            with self.subTest(bids=bids):
                code, _, body = self.server.get("/Adapter?" + urllib.parse.urlencode({
                    "id": "r1", "tag_id": tag, "loc": PAGE,
                    "imp": json.dumps([{"bidId": "b1", "banner": {"format": [{"w": 300, "h": 250}]}}])}),
                    headers={"User-Agent": DESKTOP, "Referer": PAGE})
                self.assertEqual(code, 200)
                if not bids:
                    self.assertEqual(body, b"")
                    continue
                bid = dict(dict(dict(json.loads(body, object_pairs_hook=list))["seatbid"][0])["bid"][0])
                self.assertEqual((bid["adid"], bid["price"]), (win, 2.5))

    def test_equal_currencies_need_no_rate(self):
        saved = self.redis.hgetall("multicurrency")
        self.addCleanup(lambda: self.redis.hset("multicurrency", saved))
        self.redis.cli("DEL", "multicurrency")
        self.currencies("USD", "USD")
        tag, unit, _ = test_rtb.RtbTest.tag_for(self)
        direct = str(uuid.uuid4())
        membership = self.redis.hgetall("Adsource_a0000002-0b1c-4d2e-8f3a-4b5c6d7e8f90")
        self.redis.hset(f"Adsource_{direct}", dict(membership, adsourceid=direct, bidprice="2.5", capping=""))
        self.redis.cli("HSET", f"adunit_adsource_{unit}", "priority_1", json.dumps([{"adsourceid": direct}]))
        markup = self.ask(tag)
        self.assertIn(f"adsource_id={direct}&", markup)
        self.assertIn("won_price=2.5&", markup)
        # A conversion that needs the missing rate sells nothing.
        self.currencies("KRW", "USD")
        self.assertIn(BANNER_PASSBACK, self.ask(tag))


@unittest.skipUnless(have_services(), "needs the test Redis and ClickHouse")
class RtbVideoNoticeTest(unittest.TestCase):
    """An RTB video win through "/AdAsync": the SSP hears of the win at once
    and is billed by the player's impression."""

    @classmethod
    def setUpClass(cls):
        port_answer = {}
        cls.ssp = LoopbackSsp({"video": lambda r: port_answer["video"](r)})
        cls.addClassCleanup(cls.ssp.stop)
        base = f"http://127.0.0.1:{cls.ssp.port}"
        port_answer["video"] = bid_answer(3.0, adm=VAST, w=640, h=360,
                                          nurl=base + "/win?p=${AUCTION_PRICE}&id=${AUCTION_ID}",
                                          burl=base + "/bill?p=${AUCTION_PRICE}")
        cls.redis = demo_redis()
        cls.addClassCleanup(cls.redis.stop)
        settings = services_settings()
        settings.update({"redis_host": "127.0.0.1", "redis_port": str(cls.redis.port),
                         "ssp_mainpath": cls.ssp.url, "webpath_protocol": "https://",
                         "webpath_delivery": "ads.tovira.test"})
        cls.server = Server(settings=settings).start()
        cls.addClassCleanup(cls.server.stop)
        src_obj = json.loads(cls.redis.hgetall(f"Adsource_{RTB_SOURCE}")["src_obj"])
        src_obj["endpoint"] = "http://ssp.test/video"
        src_obj["mimes"] = {"image": [], "video": ["video/mp4"], "vpaid": []}
        cls.source = first_level_copy(cls.redis, RTB_SOURCE, adformat="Video", adtype="V_RTB",
                                      src_obj=json.dumps(src_obj), publisher=NORTHWIND, bidprice="1")

    def test_win_notice_at_the_win_and_billing_in_the_vast(self):
        code, _, body = self.server.get("/AdAsync?" + urllib.parse.urlencode({"tagid": VIDEO_TAG, "loc": PAGE}),
                                        headers={"User-Agent": DESKTOP, "Referer": PAGE})
        self.assertEqual(code, 200)
        markup = readable(written_markup(body.decode()))
        self.assertIn(f"adsource_id={self.source}", markup)
        deadline = time.time() + 10
        while not self.ssp.notices_with("/win?") and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.ssp.notices_with("/win?"), ["/win?p=3&id=77"])
        # The billing notice waits for the player: it is the VAST's impression.
        self.assertEqual(self.ssp.notices_with("/bill?"), [])
        self.assertIn(f"127.0.0.1:{self.ssp.port}/bill?p=3", markup)

    def test_adapter_vast_carries_the_billing_notice_and_keeps_macros(self):
        code, _, body = self.server.get("/Adapter?" + urllib.parse.urlencode({
            "id": "req-b", "tag_id": VIDEO_TAG, "loc": PAGE,
            "imp": json.dumps([{"bidId": "b-1", "video": {"playerSize": [[640, 360]]}}])}),
            headers={"User-Agent": DESKTOP, "Referer": PAGE})
        self.assertEqual(code, 200)
        bid = dict(dict(dict(json.loads(body, object_pairs_hook=list))["seatbid"][0])["bid"][0])
        impressions = [e.text.strip() for e in ET.fromstring(bid["adm"]).iter("Impression")]
        self.assertIn(f"http://127.0.0.1:{self.ssp.port}/bill?p=3", impressions)
        # The wrapper sends the adapter's win notice, not this server.
        self.assertEqual(bid["nurl"], f"http://127.0.0.1:{self.ssp.port}/win?p=3&id=77")


@unittest.skipUnless(have_services(), "needs the test Redis and ClickHouse")
class VastRetryPastPrebidTest(unittest.TestCase):
    """A VAST retry of another ad type that reaches a Prebid video level gets
    the level's page, typed as HTML: the page runs the level's auction in the
    ad's slot (the next level's ad comes through it when nobody bids)."""

    @classmethod
    def setUpClass(cls):
        cls.redis = demo_redis()
        cls.addClassCleanup(cls.redis.stop)
        settings = services_settings()
        settings.update({"redis_host": "127.0.0.1", "redis_port": str(cls.redis.port)})
        cls.server = Server(settings=settings).start()
        cls.addClassCleanup(cls.server.stop)

    def test_retry_answer_is_typed_by_what_it_holds(self):
        unit = self.redis.hgetall(f"AdUnit_{VIDEO_UNIT}")
        prebid = str(uuid.uuid4())
        self.redis.hset(f"Adsource_{prebid}", {
            "adsourceid": prebid, "name": "Prebid video", "adformat": "Video", "adtype": "V_PBID",
            "env_type": unit["envtype"], "status": "1", "provider": "2c3d4e5f-6a7b-4c8d-8e9f-1a2b3c4d5e6f",
            "publisher": unit["publisher"], "bidprice": "0.5", "owned_by": "0", "capping": "",
            "src_obj": json.dumps({"bidder": "tovira", "params": {"tagId": "t"}})})
        partner = first_level_copy(self.redis, PARTNER_VAST)
        self.redis.cli("HSET", f"adunit_adsource_{VIDEO_UNIT}", "priority_1", json.dumps([{"adsourceid": prebid}]),
                       "priority_2", json.dumps([{"adsourceid": partner}]))
        self.redis.cli("HSET", f"Tag_{VIDEO_TAG}", "tag_type", "3")
        code, headers, body = self.server.get("/VideoVast?" + urllib.parse.urlencode(
            {"tagid": VIDEO_TAG, "loc": PAGE, "vastretryadtype": "V_VAST"}),
            headers={"User-Agent": DESKTOP, "Referer": PAGE})
        self.assertEqual(code, 200)
        self.assertIn("text/html", header(headers, "Content-Type"))
        page = body.decode()
        self.assertIn("push(['prebidVideo',", page)
        self.assertIn(prebid, page)
        self.assertNotIn(partner, page)


if __name__ == "__main__":
    unittest.main()
