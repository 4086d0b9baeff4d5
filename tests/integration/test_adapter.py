"""The header-bidding adapter endpoint "/Adapter" of the running server
against a private Redis loaded with the demo catalogue and a loopback SSP."""

import json
import re
import time
import unittest
import urllib.parse
import uuid

from harness import Server, clickhouse_query, demo_redis, have_services, header, services_settings
from loopback_ssp import LoopbackSsp, bid_answer
import test_rtb
from test_async_tag import BANNER_TAG, DESKTOP, PAGE

HANBIT = "5f2c1a3e-8d4b-4c6f-9a1e-2b3c4d5e6f70"
MEMBERSHIP = "a0000002-0b1c-4d2e-8f3a-4b5c6d7e8f90"  # direct HTML5, 1800 in the account currency (the image
# campaign before it targets Korean visitors only)
ORIGIN = "https://www.hanbit-media.example"
RATE = 1318.55  # won per dollar in the demo rates

ANSWERS = {"win": bid_answer(2.5, adm="<a href=\"https://adv.test/?q='x'\">Buy</a>"),
           "sync": bid_answer(2.0, syncurls=["https://one.test/s?a=1&b=2", "https://two.test/s"])}

BANNER_KEYS = ["id", "w", "h", "price", "adm", "adid", "crid", "impid"]


def imp(bid_id="bid-1"):
    return json.dumps([{"bidId": bid_id, "banner": {"format": [{"w": 300, "h": 250}]}}])


@unittest.skipUnless(have_services(), "needs the test Redis and ClickHouse")
class AdapterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ssp = LoopbackSsp(ANSWERS)
        cls.redis = demo_redis()
        settings = services_settings()
        settings.update({"redis_host": "127.0.0.1", "redis_port": str(cls.redis.port),
                         "ssp_mainpath": cls.ssp.url, "adapter_adomain": "tovira.example",
                         "webpath_protocol": "https://", "webpath_delivery": "ads.tovira.test",
                         "cors_allowed_origins": "https://pub.example:8443"})
        cls.server = Server(settings=settings).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.redis.stop()
        cls.ssp.stop()

    def setUp(self):
        self.currencies("KRW", "USD")

    def currencies(self, account, bidding):
        self.redis.cli("HSET", f"Settings_{HANBIT}", "account_currency", account, "bidding_currency", bidding)

    # Fresh tags on fresh ad units, as the RTB tests make them.
    rtb_source = test_rtb.RtbTest.rtb_source
    tag_for = test_rtb.RtbTest.tag_for

    def tag_with(self, sources):
        tag, unit, _ = self.tag_for()
        self.redis.cli("HSET", f"adunit_adsource_{unit}", "priority_1",
                       json.dumps([{"adsourceid": s} for s in sources]))
        return tag

    def ask(self, cookie=None, **query):
        query.setdefault("id", "req-1")
        query.setdefault("imp", imp())
        query.setdefault("loc", PAGE)
        query.setdefault("tag_id", BANNER_TAG)
        headers = {"User-Agent": DESKTOP, "Referer": PAGE} | ({"Cookie": cookie} if cookie else {})
        code, headers, body = self.server.get("/Adapter?" + urllib.parse.urlencode(query), headers=headers)
        self.assertEqual(code, 200)
        return headers, body.decode()

    def answer(self, **query):
        _, body = self.ask(**query)
        self.assertTrue(body, "no bid")
        return json.loads(body)

    def bid(self, **query):
        _, body = self.ask(**query)
        self.assertTrue(body, "no bid")
        answer = json.loads(body, object_pairs_hook=list)
        # Cookie-sync addresses, when the delivery has any, follow as "ext".
        keys = [k for k, _ in answer]
        self.assertEqual(keys[:5], ["id", "bidderCode", "bidder", "seatbid", "cur"])
        self.assertIn(keys[5:], [[], ["ext"]])
        top = dict(answer)
        self.assertEqual((top["bidderCode"], top["bidder"], top["cur"]), ("tovira", "tovira", "USD"))
        seats = top["seatbid"]
        self.assertEqual(len(seats), 1)
        self.assertEqual([k for k, _ in seats[0]], ["bid", "seat"])
        self.assertEqual(dict(seats[0])["seat"], "1")
        bids = dict(seats[0])["bid"]
        self.assertEqual(len(bids), 1)
        return top["id"], bids[0]

    def test_direct_banner_win(self):
        answer_id, bid = self.bid(id="auction-7", imp=imp("b-42"))
        self.assertEqual([k for k, _ in bid], BANNER_KEYS)
        b = dict(bid)
        self.assertEqual(answer_id, "auction-7")
        self.assertEqual(b["id"], "auction-7")
        self.assertEqual((b["w"], b["h"]), (300, 250))
        self.assertEqual((b["adid"], b["crid"], b["impid"]), (MEMBERSHIP, MEMBERSHIP, "b-42"))
        adm = b["adm"]
        self.assertIn("clickTag=https%3A%2F%2Fwww.hanbit-media.example%2Fplus", adm)
        self.assertIn("https://ads.tovira.test/Impression?", adm)
        # Markup as the page runs it: the runtime's configuration reads back
        # whole, with no escape left over from pasting the markup into a JSON
        # text.
        found = re.search(r"\.push\(\['banner',(\{.*?\})\]\);</script>", adm)
        self.assertTrue(found, adm)
        config = json.loads(found.group(1))
        self.assertEqual(config["viewableTrackers"], '<script src="https://view.adverify.example/v.js?c=plus"></script>')
        self.assertTrue(config["viewableUrl"].startswith("https://ads.tovira.test/Viewable_Imp?"), config)
        self.assertNotIn("\n", adm)
        self.assertEqual(adm, adm.strip())
        self.assertNotIn("  ", adm)

    def test_rtb_banner_win(self):
        tag, _, (source,) = self.tag_for("win")
        _, bid = self.bid(tag_id=tag)
        self.assertEqual([k for k, _ in bid], BANNER_KEYS)
        b = dict(bid)
        self.assertEqual(b["price"], 2.5)
        self.assertEqual((b["adid"], b["crid"]), (source, source))
        self.assertIn("<a href='https://adv.test/?q='x''>Buy</a>", b["adm"])
        self.assertIn("<img width=0 height=0 src='https://bill.ssp.test/b?p=2.5'>", b["adm"])

    def test_cookie_syncs_are_answered_for_prebid_to_place_not_written_into_the_markup(self):
        ssp_syncs = ["https://one.test/s?a=1&b=2", "https://two.test/s"]
        for cookie, expected in [(None, [test_rtb.SYNC, *ssp_syncs]), ("b_id=u1", ssp_syncs)]:
            with self.subTest(cookie=cookie):
                tag, _, _ = self.tag_for("sync")
                # The adapter says the visitor is outside the GDPR.
                answer = self.answer(tag_id=tag, cookie=cookie, gdpr="0")
                self.assertEqual(answer["ext"], {"syncurls": expected})
                adm = answer["seatbid"][0]["bid"][0]["adm"]
                self.assertNotIn("one.test", adm)
                self.assertNotIn("sync.demo-ssp", adm)
        # Without leave to identify the visitor (the GDPR applies and no
        # consent string says yes) there is nothing to sync.
        tag, _, _ = self.tag_for("sync")
        self.assertNotIn("ext", self.answer(tag_id=tag, gdpr="1"))
        # A delivery without syncs answers no "ext".
        self.assertNotIn("ext", self.answer(tag_id=self.tag_with([MEMBERSHIP]), cookie="b_id=u1"))

    def test_price_is_converted_once_into_dollars(self):
        # The direct price is 1800 in the account currency; the delivery
        # converts it into the bidding currency, and the answer from there
        # into dollars.
        won = round(1800 / RATE, 6)
        cases = [("USD", "USD", 1800), ("KRW", "USD", won), ("USD", "KRW", 1800), ("KRW", "KRW", won)]
        for account, bidding, price in cases:
            with self.subTest(account=account, bidding=bidding):
                self.currencies(account, bidding)
                _, bid = self.bid()
                self.assertAlmostEqual(dict(bid)["price"], price, places=5)
        self.currencies("KRW", "USD")
        _, body = self.ask()
        self.assertIn('"price":1.365136,', body)

    def test_inputs_that_give_no_bid(self):
        no_sources = self.tag_with([])
        cases = {
            "imp not JSON": dict(imp="[{bidId:"),
            "imp an object": dict(imp=json.dumps({"bidId": "b"})),
            "empty imp list": dict(imp="[]"),
            "bidId not a string": dict(imp=json.dumps([{"bidId": 7, "banner": {}}])),
            "video entry not an object": dict(imp=json.dumps([{"bidId": "b", "video": "x"}])),
            "no tag_id": dict(tag_id=""),
            "unknown tag": dict(tag_id=str(uuid.uuid4())),
            "tag without sources": dict(tag_id=no_sources),
        }
        for name, query in cases.items():
            with self.subTest(name):
                headers, body = self.ask(**query)
                self.assertEqual(body, "")
                self.assertEqual(header(headers, "Content-Type"), "text/json; charset=utf-8")
        self.assertIn("imp: the video entry is not an object",
                      self.server.stderr_with("imp: the video entry is not an object"))
        self.assertEqual(self.server.proc.poll(), None)

    def test_request_ids_of_any_text_give_valid_json(self):
        for request_id in ['a"b', "quote\"and\\back", "ctl\x01\x1f\n", "</script><b>", "\u2028x"]:
            with self.subTest(request_id=request_id):
                answer_id, bid = self.bid(id=request_id)
                self.assertEqual(answer_id, request_id)
                self.assertEqual(dict(bid)["id"], request_id)

    def test_cors_origin_comes_from_loc(self):
        headers, _ = self.ask(loc="https://pub.example:8443/a/b?c=d")
        self.assertEqual(header(headers, "Access-Control-Allow-Origin"), "https://pub.example:8443")
        self.assertEqual(header(headers, "Access-Control-Allow-Credentials"), "true")  # an allowed origin
        headers, _ = self.ask(loc="https://other.example/a")
        self.assertEqual(header(headers, "Access-Control-Allow-Origin"), "https://other.example")
        self.assertIsNone(header(headers, "Access-Control-Allow-Credentials"))
        self.assertEqual(header(headers, "Access-Control-Allow-Methods"), "POST, GET, OPTIONS, PUT, DELETE")
        self.assertEqual(header(headers, "Content-Type"), "text/json; charset=utf-8")
        query = {"id": "r", "imp": imp(), "tag_id": BANNER_TAG}
        code, headers, _ = self.server.get("/Adapter?" + urllib.parse.urlencode(query),
                                           headers={"User-Agent": DESKTOP, "Referer": PAGE})
        self.assertEqual(header(headers, "Access-Control-Allow-Origin"), "://")

    def test_cors_origin_of_a_cross_origin_call_is_its_origin_header(self):
        # Prebid.js may report a page address (pageUrl) of another origin than
        # the page it runs on; the browser checks the answer against the latter.
        query = {"id": "r", "imp": imp(), "tag_id": BANNER_TAG, "loc": "https://canonical.example/a"}
        for origin, allowed in (("https://pub.example:8443", "https://pub.example:8443"),
                                ("null", "https://canonical.example"), ("", "https://canonical.example")):
            with self.subTest(origin=origin):
                headers = {"User-Agent": DESKTOP, "Referer": PAGE} | ({"Origin": origin} if origin else {})
                _, answer, _ = self.server.get("/Adapter?" + urllib.parse.urlencode(query), headers=headers)
                self.assertEqual(header(answer, "Access-Control-Allow-Origin"), allowed)

    def test_ad_request_is_recorded_unless_it_continues_a_multi_format_call(self):
        tag = self.tag_with([MEMBERSHIP])
        self.bid(tag_id=tag)
        self.bid(tag_id=tag, Is_MultiAd="yes", requestId=str(uuid.uuid4()))
        sql = f"SELECT * FROM tv_track_ad_requests WHERE tag_id = toUUID('{tag}')"
        # Rows are stored in the background: wait for the first, then give a
        # second one (which must not come) time to arrive.
        for _ in range(75):
            if clickhouse_query(sql):
                break
            time.sleep(0.2)
        time.sleep(1.5)
        rows = clickhouse_query(sql)
        self.assertEqual(len(rows), 1, rows)
        self.assertEqual(uuid.UUID(rows[0]["request_id"]).version, 4)
        self.assertEqual(rows[0]["domain"], PAGE)


if __name__ == "__main__":
    unittest.main()
