"""RTB demand end to end: the running server posts bid requests to a
loopback SSP service, runs the auction and delivers the winning banner."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import uuid

from harness import (Server, readable, clickhouse_query, demo_redis, free_port, have_services, make_certificate,
                     services_settings)
from loopback_ssp import LoopbackSsp, bid_answer
from test_async_tag import BANNER_PASSBACK, BANNER_TAG, DESKTOP, PAGE, written_markup

RTB_SOURCE = "a0000005-0b1c-4d2e-8f3a-4b5c6d7e8f90"
SYNC = "https://sync.demo-ssp.example/match?partner=tovira"
MAX_BODY = 65536


def status(code, reason, body=b""):
    return lambda request: (code, reason, body)


ANSWERS = {
    "win": bid_answer(2.5, adm="<a href=\"https://adv.test/?q='x'\">Buy</a>"),
    "cheap": bid_answer(1.0),
    "no_content": status(204, "No Content"),
    "server_error": status(500, "Internal Server Error", b"{}"),
    "ok_other_reason": lambda r: (200, "Fine", bid_answer(3.0)(r)[2]),
    "close": "close",
    "hang": "hang",
    "not_json": status(200, "OK", b"<html>nope</html>"),
    "ads_wrong_type": status(200, "OK", b'{"ads": "x"}'),
    "empty_seats": status(200, "OK", json.dumps({"ads": {"Response": {"cur": "USD", "seatbid": []}}}).encode()),
    "empty_bid": status(200, "OK", json.dumps(
        {"ads": {"Response": {"cur": "USD", "seatbid": [{"bid": [], "seat": "s"}]}}}).encode()),
    "negative": bid_answer(-1.0),
    "zero": bid_answer(0),
    # The demo source's floor is 0.8 KRW, told and applied as 0.0006 USD.
    "below_floor": bid_answer(0.0005),
    "huge": bid_answer(1e300),
    "nan_text": bid_answer("NaN"),
    "other_currency": bid_answer(5.0, cur="KRW"),
    "oversize": status(200, "OK", json.dumps({"ads": {"pad": "x" * (MAX_BODY + 10)}}).encode()),
    "macros": bid_answer(2.0, adm="B=${AUCTION_BID_ID};P=${AUCTION_PRICE};I=${AUCTION_ID};C=${AUCTION_CURRENCY};"
                                   "M=${AUCTION_MIN_TO_WIN};A=${AUCTION_AD_ID};R=${AUCTION_MBR}",
                         extra={}),
    "sync": bid_answer(2.0, syncurls=["https://one.test/s?a=1&b=2", "https://two.test/s"]),
}


@unittest.skipUnless(have_services(), "needs the test Redis and ClickHouse")
class RtbTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ssp = LoopbackSsp(ANSWERS)
        cls.redis = demo_redis()
        settings = services_settings()
        # Requests here say nothing of the GDPR: read as outside it, so that
        # the user cookie and the sync pixels take part.
        settings.update({"redis_host": "127.0.0.1", "redis_port": str(cls.redis.port),
                         "ssp_mainpath": cls.ssp.url, "log_debug": "true", "privacy_rule": "signals",
                         "http_client_max_body_bytes": str(MAX_BODY),
                         "webpath_protocol": "https://", "webpath_delivery": "ads.tovira.test"})
        cls.server = Server(settings=settings).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.redis.stop()
        cls.ssp.stop()

    def rtb_source(self, case, **changes):
        record = self.redis.hgetall(f"Adsource_{RTB_SOURCE}")
        settings = json.loads(record["src_obj"])
        settings["endpoint"] = f"http://ssp.test/{case}"
        record.update(changes, adsourceid=str(uuid.uuid4()), src_obj=json.dumps(settings))
        self.redis.hset(f"Adsource_{record['adsourceid']}", record)
        return record["adsourceid"]

    def tag_for(self, *cases):
        """A fresh banner tag whose fresh ad unit has one RTB source per case
        on its first level."""
        unit = str(uuid.uuid4())
        record = dict(self.redis.hgetall("AdUnit_e6c9a4f3-1d5b-4a8c-8f4e-3b2a1f0e9d8c"), adunit_id=unit)
        self.redis.hset(f"AdUnit_{unit}", record)
        sources = [self.rtb_source(case) for case in cases]
        self.redis.cli("HSET", f"adunit_adsource_{unit}", "priority_1",
                       json.dumps([{"adsourceid": s} for s in sources]))
        tag = dict(self.redis.hgetall(f"Tag_{BANNER_TAG}"), tag_id=str(uuid.uuid4()), banner_adunit_id=unit)
        self.redis.hset(f"Tag_{tag['tag_id']}", tag)
        return tag["tag_id"], unit, sources

    def ask(self, tag, cookie=None):
        headers = {"User-Agent": DESKTOP, "Referer": PAGE}
        if cookie:
            headers["Cookie"] = cookie
        code, _, body = self.server.get("/AdAsync?" + urllib.parse.urlencode({"tagid": tag, "loc": PAGE}),
                                        headers=headers)
        self.assertEqual(code, 200)
        return readable(written_markup(body.decode()))

    def test_answers_that_are_no_bid_deliver_the_passback(self):
        for case in ("no_content", "server_error", "ok_other_reason", "close", "not_json", "ads_wrong_type",
                     "empty_seats", "empty_bid", "negative", "zero", "below_floor", "nan_text",
                     "other_currency", "oversize"):
            with self.subTest(case):
                tag, _, sources = self.tag_for(case)
                markup = self.ask(tag, cookie="b_id=u1")
                self.assertIn(BANNER_PASSBACK, markup)
                self.assertNotIn(f"adsource_id={sources[0]}", markup)
                self.assertTrue(self.ssp.bodies(case))
        self.assertEqual(self.server.proc.poll(), None)

    def test_request_kinds_keep_their_key_order(self):
        tag, _, _ = self.tag_for("cheap")
        self.ask(tag)
        raw = self.ssp.bodies("cheap")[-1]
        keys = [k for k, _ in json.loads(raw, object_pairs_hook=list)]
        self.assertEqual(keys, ["id", "at", "dsp", "tmax", "cur", "imp", "device", "site", "test", "restriction",
                                "reg", "regs", "user", "source"])
        headers = [h for c, _, h in self.ssp.received if c == "cheap"][-1]
        self.assertEqual(headers.get("Content-Type"), "application/json")
        self.assertNotIn("Cookie", headers)

    def test_highest_bid_wins_with_its_tracking(self):
        tag, unit, sources = self.tag_for("cheap", "win", "other_currency")
        markup = self.ask(tag, cookie="b_id=u1")
        win = sources[1]
        self.assertIn("<a href=\"https://adv.test/?q='x'\">Buy</a>", markup)
        self.assertIn("style='width:300px;height:250px;'", markup)
        self.assertIn("<img width=0 height=0 src='https://bill.ssp.test/b?p=2.5'>", markup)
        self.assertIn(f"https://ads.tovira.test/Impression?req_id=", markup)
        self.assertIn(f"&adsource_id={win}&adunit_id={unit}", markup)
        self.assertIn("&won_price=2.5&res_cur=USD&loc=" + urllib.parse.quote(PAGE, safe=""), markup)
        self.assertNotIn(SYNC, markup)

    def test_huge_price_wins_with_its_exact_value(self):
        tag, _, sources = self.tag_for("huge", "win")
        markup = self.ask(tag, cookie="b_id=u1")
        self.assertIn(f"adsource_id={sources[0]}", markup)
        self.assertIn("&won_price=1e%2B300&", markup)

    def test_slow_source_is_cut_at_the_deadline_while_a_fast_one_wins(self):
        tag, _, sources = self.tag_for("hang", "cheap")
        started = time.monotonic()
        markup = self.ask(tag, cookie="b_id=u1")
        elapsed = time.monotonic() - started
        self.assertIn(f"adsource_id={sources[1]}", markup)
        # tmax of the demo source is 300 ms; the hanging answer would take 5 s.
        self.assertLess(elapsed, 2.0)
        # The debug line tells why each source did or did not bid (standard
        # output is written by a background flusher).
        # The outcomes are listed in the order the calls ended.
        line = f" {sources[1]}=bid; {sources[0]}=time-out;"
        deadline = time.time() + 5
        while line not in self.server.read_stdout() and time.time() < deadline:
            time.sleep(0.1)
        self.assertIn(line, self.server.read_stdout())

    def test_macros_are_replaced_once(self):
        tag, _, _ = self.tag_for("macros")
        markup = self.ask(tag, cookie="b_id=u1")
        self.assertIn("B=bid-9;P=2;I=77;C=USD;M=1.9;A=ad-7;R=2", markup)

    def test_cookie_sync_pixels(self):
        for cookie, expected in [
            (None, [SYNC, "https://one.test/s?a=1&amp;b=2", "https://two.test/s"]),
            ("b_id=u1", ["https://one.test/s?a=1&amp;b=2", "https://two.test/s"]),
        ]:
            with self.subTest(cookie=cookie):
                tag, _, _ = self.tag_for("sync")
                markup = self.ask(tag, cookie=cookie)
                pixels = "".join(f"<img width=0 height=0 src='{u}'>" for u in expected)
                self.assertTrue(markup.startswith(pixels) or pixels in markup, markup[:400])
                self.assertEqual(markup.count("<img width=0 height=0 src='https://one.test"), 1)

    def test_win_response_and_request_rows(self):
        tag, unit, sources = self.tag_for("win")
        self.ask(tag, cookie="b_id=u1")
        deadline = time.time() + 30
        counts = {}
        while time.time() < deadline:
            counts = {table: int(clickhouse_query(
                f"SELECT count() AS n FROM {table} WHERE adunit_id = toUUID('{unit}') "
                f"AND adsource_id = toUUID('{sources[0]}')")[0]["n"])
                for table in ("tv_win_stats", "tv_response_stats", "tv_requests_stats")}
            if all(v == 1 for v in counts.values()):
                break
            time.sleep(0.5)
        self.assertEqual(counts, {"tv_win_stats": 1, "tv_response_stats": 1, "tv_requests_stats": 1})


@unittest.skipUnless(have_services(), "needs the test Redis and ClickHouse")
class DemoSspTest(unittest.TestCase):
    """The demo SSP service over TLS, trusted through ssp_ca_file, wins the
    demo RTB source's level."""

    def test_demo_rtb_source_wins_over_tls(self):
        directory = tempfile.mkdtemp(prefix="tovira-demo-ssp-")
        cert, key = make_certificate(directory)
        port = free_port()
        root = os.path.join(os.path.dirname(__file__), "..", "..")
        ssp = subprocess.Popen(["python3", os.path.join(root, "deploy", "demo", "demo_ssp.py"), str(port), cert, key])
        redis = demo_redis()
        server = None
        try:
            # Only the RTB source on the banner unit's first level.
            redis.cli("HSET", "adunit_adsource_e6c9a4f3-1d5b-4a8c-8f4e-3b2a1f0e9d8c", "priority_1",
                      json.dumps([{"adsourceid": RTB_SOURCE}]))
            settings = services_settings()
            settings.update({"redis_host": "127.0.0.1", "redis_port": str(redis.port),
                             "ssp_mainpath": f"https://127.0.0.1:{port}/openrtb", "ssp_ca_file": cert})
            server = Server(settings=settings).start()
            query = urllib.parse.urlencode({"tagid": BANNER_TAG, "loc": PAGE})
            markup = ""
            for _ in range(20):  # the demo SSP may still be starting
                code, _, body = server.get("/AdAsync?" + query, headers={"User-Agent": DESKTOP, "Referer": PAGE,
                                                                         "Cookie": "b_id=u1"})
                markup = readable(written_markup(body.decode()))
                if "Demo SSP banner" in markup:
                    break
                time.sleep(0.2)
            self.assertIn("Demo SSP banner", markup)
            self.assertIn(f"adsource_id={RTB_SOURCE}", markup)
            self.assertIn("blank.gif?price=1.2", markup)
        finally:
            if server:
                server.stop()
            redis.stop()
            ssp.terminate()
            ssp.wait(timeout=10)
            shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
