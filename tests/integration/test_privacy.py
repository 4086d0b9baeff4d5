"""The visitor's privacy signals end to end: read from the ad request,
forwarded to a loopback SSP in the OpenRTB 2.5 fields, and honoured (no user
cookie read or set, no sync pixels, a truncated IP) while the request is
still delivered and recorded."""

import json
import os
import re
import time
import unittest
import urllib.parse
import uuid

from harness import Server, clickhouse_query, demo_redis, have_services, header, readable, services_settings
from loopback_ssp import LoopbackSsp, bid_answer
import test_rtb
from test_async_tag import DESKTOP, PAGE, written_markup

HANBIT = "5f2c1a3e-8d4b-4c6f-9a1e-2b3c4d5e6f70"  # the demo tags' publisher
MEMBERSHIP = "a0000002-0b1c-4d2e-8f3a-4b5c6d7e8f90"  # a direct HTML5 banner of the demo catalogue
SYNCS = ["https://one.test/s", "https://two.test/s"]
ANSWERS = {"sync": bid_answer(2.0, syncurls=SYNCS)}


def tcf(name):
    """A consent string written by the IAB's encoder (see the unit tests' fixtures)."""
    path = os.path.join(os.path.dirname(__file__), "..", "unit", "privacy", "tcf_fixtures.json")
    with open(path) as f:
        return next(case["text"] for case in json.load(f) if case["name"] == name)


CONSENTED = tcf("storage and vendors consented, bit field")
NO_STORAGE = tcf("no storage consent, vendor consented")


@unittest.skipUnless(have_services(), "needs the test Redis and ClickHouse")
class PrivacyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ssp = LoopbackSsp(ANSWERS)
        cls.redis = demo_redis()
        settings = services_settings()
        # The platform's default rule stays the strict one.
        settings.update({"redis_host": "127.0.0.1", "redis_port": str(cls.redis.port),
                         "ssp_mainpath": cls.ssp.url, "cookie_domain": ".tovira.test"})
        cls.server = Server(settings=settings).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.redis.stop()
        cls.ssp.stop()

    rtb_source = test_rtb.RtbTest.rtb_source
    tag_for = test_rtb.RtbTest.tag_for

    def ask(self, extra, headers=None):
        """One ad request of a fresh tag whose one RTB source answers with a
        bid and two sync addresses: the winning markup and the bid request."""
        tag, unit, sources = self.tag_for("sync")
        sent = {"User-Agent": DESKTOP, "Referer": PAGE, "Cookie": "b_id=u1"}
        sent.update(headers or {})
        query = urllib.parse.urlencode({"tagid": tag, "loc": PAGE}) + ("&" + extra if extra else "")
        before = len(self.ssp.bodies("sync"))
        code, answer_headers, body = self.server.get("/AdAsync?" + query, headers=sent)
        self.assertEqual(code, 200)
        self.assertIsNone(header(answer_headers, "Set-Cookie"))
        markup = readable(written_markup(body.decode()))
        self.assertIn(f"adsource_id={sources[0]}", markup, "the bid did not win")
        bodies = self.ssp.bodies("sync")
        self.assertEqual(len(bodies), before + 1)
        return markup, json.loads(bodies[-1]), unit

    def request_rows(self, unit):
        """The ad-request rows of `unit` once they arrived (or 30 s passed)."""
        deadline = time.monotonic() + 30
        while True:
            rows = clickhouse_query(f"SELECT count() AS n FROM tv_requests_stats WHERE adunit_id = toUUID('{unit}')")
            if int(rows[0]["n"]) > 0 or time.monotonic() >= deadline:
                return int(rows[0]["n"])
            time.sleep(0.2)

    def test_each_signal_reaches_its_field_and_consent_keeps_identifiers(self):
        markup, request, _ = self.ask(f"gdpr=1&gdpr_consent={CONSENTED}&us_privacy=1YNN&gpp=DBABMA~{CONSENTED}"
                                      "&gpp_sid=2,6")
        self.assertEqual(request["regs"], {"coppa": 0, "ext": {"gdpr": 1, "us_privacy": "1YNN",
                                                               "gpp": f"DBABMA~{CONSENTED}", "gpp_sid": [2, 6]}})
        self.assertEqual(request["reg"], {"coppa": 0})
        self.assertEqual(request["user"], {"buyeruid": "u1", "ext": {"consent": CONSENTED}})
        self.assertEqual(request["device"]["ip"], "127.0.0.1")
        for address in SYNCS:
            self.assertIn(f"<img width=0 height=0 src='{address}'>", markup)

    def test_requests_without_leave_carry_no_identifier(self):
        cases = [
            ("nothing said, strict rule", "", {}, {"gdpr": 1}),
            ("storage refused", f"gdpr=1&gdpr_consent={NO_STORAGE}", {}, {"gdpr": 1}),
            ("malformed consent", "gdpr=1&gdpr_consent=COwoah", {}, {"gdpr": 1}),
            ("opted out of sale", "gdpr=0&us_privacy=1YYN", {}, {"gdpr": 0, "us_privacy": "1YYN"}),
            ("global privacy control", f"gdpr=1&gdpr_consent={CONSENTED}", {"Sec-GPC": "1"}, {"gdpr": 1}),
            ("children", f"gdpr=0&coppa=1", {}, {"gdpr": 0}),
        ]
        for name, query, headers, regs_ext in cases:
            with self.subTest(name):
                markup, request, unit = self.ask(query, headers)
                self.assertEqual(request["user"]["buyeruid"], "")
                self.assertEqual(request["device"]["ip"], "127.0.0.0")
                self.assertEqual(request["regs"]["ext"], regs_ext)
                self.assertEqual(request["regs"]["coppa"], 1 if name == "children" else 0)
                self.assertNotIn("one.test", markup)
                # The request still counts.
                self.assertEqual(self.request_rows(unit), 1)
        self.assertIn("gdpr_consent is not a TCF v2 consent string", self.server.stdout_with("TCF v2"))

    def test_publisher_policy_and_ad_unit_coppa(self):
        self.addCleanup(self.redis.cli, "HDEL", f"Settings_{HANBIT}", "privacy_rule", "coppa")
        # The signals rule reads a request that says nothing as outside the GDPR.
        self.redis.cli("HSET", f"Settings_{HANBIT}", "privacy_rule", "signals")
        _, request, _ = self.ask("")
        self.assertEqual((request["user"]["buyeruid"], request["regs"]["ext"]["gdpr"]), ("u1", 0))
        # A publisher whose traffic is directed at children.
        self.redis.cli("HSET", f"Settings_{HANBIT}", "coppa", "1")
        _, request, _ = self.ask("")
        self.assertEqual((request["user"]["buyeruid"], request["regs"]["coppa"]), ("", 1))
        self.redis.cli("HDEL", f"Settings_{HANBIT}", "coppa")
        # An ad unit directed at children.
        tag, unit, _ = self.tag_for("sync")
        record = self.redis.hgetall(f"AdUnit_{unit}")
        record["coppa"] = "1"
        self.redis.hset(f"AdUnit_{unit}", record)
        code, _, _ = self.server.get("/AdAsync?" + urllib.parse.urlencode({"tagid": tag, "loc": PAGE}),
                                     headers={"User-Agent": DESKTOP, "Referer": PAGE, "Cookie": "b_id=u1"})
        self.assertEqual(code, 200)
        request = json.loads(self.ssp.bodies("sync")[-1])
        self.assertEqual((request["user"]["buyeruid"], request["regs"]["coppa"]), ("", 1))

    def test_capping_needs_no_identifier(self):
        """A direct source capped at two deliveries, asked by visitors who
        gave no consent: two deliveries, then the passback."""
        record = self.redis.hgetall(f"Adsource_{MEMBERSHIP}")
        record.update(adsourceid=str(uuid.uuid4()), capping='{"pacing":"asap","capping":{"count":2,'
                      '"interval":"total"},"duration":{"start_hour":1735689600000,"end_hour":0}}')
        self.redis.hset(f"Adsource_{record['adsourceid']}", record)
        tag, unit, _ = self.tag_for()
        self.redis.cli("HSET", f"adunit_adsource_{unit}", "priority_1",
                       json.dumps([{"adsourceid": record["adsourceid"]}]))
        delivered = []
        for _ in range(3):
            code, _, body = self.server.get("/AdAsync?" + urllib.parse.urlencode({"tagid": tag, "loc": PAGE}),
                                            headers={"User-Agent": DESKTOP, "Referer": PAGE})
            self.assertEqual(code, 200)
            delivered.append(f"adsource_id={record['adsourceid']}" in body.decode())
        self.assertEqual(delivered, [True, True, False])

    def test_requests_are_counted_by_consent_state(self):
        def count(state):
            text = self.server.admin_get("/metrics")
            found = re.search(r'^tovira_privacy_requests_total\{state="%s"\} (\S+)$' % state, text, re.M)
            return float(found.group(1)) if found else 0.0
        before = {state: count(state) for state in ("consented", "malformed")}
        self.ask(f"gdpr=1&gdpr_consent={CONSENTED}")
        self.ask("gdpr=1&gdpr_consent=COwoah")
        self.assertEqual(count("consented"), before["consented"] + 1)
        self.assertEqual(count("malformed"), before["malformed"] + 1)

    def test_user_sync_sets_its_cookie_only_with_leave(self):
        cases = [
            ("", {}, False),
            ("&gdpr=0", {}, True),
            (f"&gdpr=1&gdpr_consent={CONSENTED}", {}, True),
            (f"&gdpr=1&gdpr_consent={NO_STORAGE}", {}, False),
            ("&gdpr=0", {"Sec-GPC": "1"}, False),
            ("&gdpr=0&us_privacy=1YYN", {}, False),
        ]
        for query, headers, sets in cases:
            with self.subTest(query=query, headers=headers):
                code, answer_headers, _ = self.server.get("/usersync?UID=abc" + query, headers=headers)
                self.assertEqual(code, 200)
                cookie = header(answer_headers, "Set-Cookie")
                if sets:
                    self.assertTrue(cookie and cookie.startswith("b_id=abc; "), cookie)
                else:
                    self.assertIsNone(cookie)

    def test_adapter_forwards_what_the_bidder_adapter_sends(self):
        tag, _, _ = self.tag_for("sync")
        imp = json.dumps([{"bidId": "bid-1", "banner": {"format": [{"w": 300, "h": 250}]}}])
        query = urllib.parse.urlencode({"id": "req-1", "imp": imp, "loc": PAGE, "tag_id": tag, "gdpr": "1",
                                        "gdpr_consent": CONSENTED, "us_privacy": "1YNN", "coppa": "1"})
        before = len(self.ssp.bodies("sync"))
        code, _, _ = self.server.get("/Adapter?" + query, headers={"User-Agent": DESKTOP, "Referer": PAGE,
                                                                   "Cookie": "b_id=u1"})
        self.assertEqual(code, 200)
        bodies = self.ssp.bodies("sync")
        self.assertEqual(len(bodies), before + 1)
        request = json.loads(bodies[-1])
        self.assertEqual(request["regs"], {"coppa": 1, "ext": {"gdpr": 1, "us_privacy": "1YNN"}})
        self.assertEqual(request["user"], {"buyeruid": "", "ext": {"consent": CONSENTED}})
        self.assertEqual(request["device"]["ip"], "127.0.0.0")


if __name__ == "__main__":
    unittest.main()
