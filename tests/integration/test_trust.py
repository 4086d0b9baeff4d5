"""Tracking that cannot be forged: only addresses the server signed are
counted, each event once, with values it did not have to invent."""

import os
import stat
import time
import unittest
import uuid

from harness import (TRACKING_KEY, OwnRedis, Server, clickhouse_query, have_services, header,
                     services_settings, signed_target)

USD = '{"ttb":"1","currency_code":"USD"}'


def rows(table, request_ids, expect=0, timeout=30):
    joined = ",".join(f"toUUID('{r}')" for r in request_ids)
    return clickhouse_query(f"SELECT * FROM {table} WHERE request_id IN ({joined})", expect=expect,
                            timeout=timeout)


# Every tracking route: its table, the query of one event of request `r` and
# source `s`, the keys the page appends and their value, and the method.
ROUTES = [
    ("/Ad_Request", "tv_requests_stats", "req_id={r}&adsource_id={s}&req_count=1", (), "", "GET"),
    ("/Ad_Response", "tv_response_stats", "req_id={r}&adsource_id={s}", ("res_count",), "&res_count=1", "GET"),
    ("/Ad_Win", "tv_win_stats", "req_id={r}&adsource_id={s}&won_count=1", (), "", "GET"),
    ("/Impression", "tv_data_bkt_m", "req_id={r}&adsource_id={s}&publisher_id={s}&won_price=2&res_cur=USD"
     "&owned_by=0", (), "", "GET"),
    ("/Viewable_Imp", "tv_data_bkt_v", "req_id={r}&adsource_id={s}", (), "", "GET"),
    ("/Event_Track", "tv_data_bkt_event", "req_id={r}&adsource_id={s}", ("event",), "&event=start", "GET"),
    ("/Click", "tv_data_bkt_c", "requestid={r}&adsourceid={s}&url=https://shop.example/", (), "", "GET"),
    ("/Track_adrequest", "tv_track_ad_requests", "req_id={r}&adunit_id={s}&ip=203.0.113.1", (), "", "GET"),
    ("/Rtb_Req", "tv_rtb_requests", "req_id={r}", (), "", "POST"),
    ("/Rtb_Res", "tv_rtb_responses", "req_id={r}", (), "", "POST"),
]


@unittest.skipUnless(have_services(), "needs the test Redis and ClickHouse (scripts/test.sh starts them)")
class SignedEventsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The second key is an older one still accepted: addresses it signed
        # before the rotation still count.
        cls.old_key = "an-older-key-still-in-flight-0001"
        cls.server = Server(settings={**services_settings(),
                                      "tracking_keys": f"{TRACKING_KEY},{cls.old_key}"}).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def send(self, method, target):
        body = b'{"id":"x"}' if method == "POST" else None
        return self.server.request(method, target, body=body)

    def test_forged_tampered_expired_and_replayed_events_are_answered_not_counted(self):
        for path, table, query, page_keys, page_tail, method in ROUTES:
            with self.subTest(path=path):
                s = str(uuid.uuid4())
                ids = {name: str(uuid.uuid4()) for name in ("genuine", "old_key", "unsigned", "forged",
                                                           "tampered", "tampered_to", "expired", "added",
                                                           "foreign_key")}

                def target(name, **kw):
                    return signed_target(f"{path}?{query.format(r=ids[name], s=s)}", page_supplied=page_keys,
                                         **kw) + page_tail

                genuine = target("genuine")
                sent = {
                    "genuine": genuine,
                    "old_key": target("old_key", key=self.old_key),
                    "unsigned": f"{path}?{query.format(r=ids['unsigned'], s=s)}{page_tail}",
                    "forged": f"{path}?{query.format(r=ids['forged'], s=s)}&exp=99999999999&sig={'0' * 64}",
                    # Signed for one request, sent for another.
                    "tampered": target("tampered").replace(ids["tampered"], ids["tampered_to"], 1),
                    "expired": target("expired", expires=int(time.time()) - 1),
                    # A key the signature does not cover. (A repeated key is
                    # harmless: the first value counts, and it is signed.)
                    "added": target("added") + f"&tagid={uuid.uuid4()}",
                    "foreign_key": target("foreign_key", key="a-key-this-server-never-had-000"),
                }
                for name, t in sent.items():
                    status, headers, _ = self.send(method, t)
                    self.assertIn(status, (200, 302), name)
                # A replay of the genuine event: answered, not counted again.
                for _ in range(3):
                    self.assertIn(self.send(method, genuine)[0], (200, 302))
                stored = rows(table, [ids["genuine"], ids["old_key"]], expect=2)
                self.assertEqual(sorted(r["request_id"] for r in stored), sorted([ids["genuine"], ids["old_key"]]))
                refused = [ids[n] for n in ids if n not in ("genuine", "old_key")]
                self.assertEqual(rows(table, refused), [])
                # Every copy arrived by now: the replays did not add any.
                self.assertEqual(len(rows(table, [ids["genuine"]])), 1)

    def test_counts_and_page_supplied_values_are_range_checked(self):
        r = str(uuid.uuid4())
        for count in ("2", "127", "-1", "1e3"):
            self.server.get(signed_target(f"/Ad_Response?req_id={r}", page_supplied=("res_count",))
                            + f"&res_count={count}")
        # A Prebid impression's price comes from the page: it must be a price
        # within the ceiling, for a request whose win was counted.
        no_win, too_high, good = (str(uuid.uuid4()) for _ in range(3))
        for rid, price in ((no_win, "1.5"), (too_high, "1e300"), (good, "1.5")):
            if rid != no_win:
                self.server.get(signed_target(f"/Ad_Win?req_id={rid}&adsource_id=s&won_count=1"))
            self.server.get(signed_target(f"/Impression?req_id={rid}&adsource_id=s&res_cur=USD&owned_by=0",
                                          page_supplied=("won_price",)) + f"&won_price={price}")
        self.assertEqual([row["won_price"] for row in rows("tv_data_bkt_m", [good], expect=1)], [0.0015])
        self.assertEqual(rows("tv_data_bkt_m", [no_win, too_high]), [])
        self.assertEqual(rows("tv_response_stats", [r]), [])

    def test_request_text_is_stored_without_control_bytes_or_invalid_utf8(self):
        r = str(uuid.uuid4())
        self.server.get(signed_target(f"/Track_adrequest?req_id={r}&domain=a%00b&os=x%0D%0ASet-Cookie"
                                      f"&country_name=Caf%C3%A9%FF&ip=203.0.113.1"))
        row = rows("tv_track_ad_requests", [r], expect=1)[0]
        self.assertEqual((row["domain"], row["os"], row["country_name"]),
                         ("a\ufffdb", "x\ufffd\ufffdSet-Cookie", "Caf\u00e9\ufffd"))

    def test_oversized_rtb_body_is_not_stored(self):
        big, small = str(uuid.uuid4()), str(uuid.uuid4())
        body = b'{"a":"' + b"x" * 70000 + b'"}'
        self.assertEqual(self.server.request("POST", signed_target(f"/Rtb_Req?req_id={big}"), body=body)[0], 200)
        self.server.request("POST", signed_target(f"/Rtb_Req?req_id={small}"), body=b"{}")
        self.assertEqual(len(rows("tv_rtb_requests", [small], expect=1)), 1)
        self.assertEqual(rows("tv_rtb_requests", [big]), [])

    def test_clicks_go_only_where_the_signed_address_says(self):
        # Unsigned or changed addresses go to the platform's default, whatever
        # form the foreign target takes.
        targets = ["https://evil.example/", "//evil.example", "/\\evil.example", "\\\\evil.example",
                   "%2F%2Fevil.example", "https:%2F%2Fevil.example", "https:\\\\evil.example",
                   "%5C%5Cevil.example", "javascript:alert(1)", "http://shop.example@evil.example/"]
        for url in targets:
            with self.subTest(url=url):
                status, headers, _ = self.server.get(f"/Click?requestid={uuid.uuid4()}&url={url}")
                self.assertEqual((status, header(headers, "Location")), (302, "/"))
                signed = signed_target(f"/Click?requestid={uuid.uuid4()}&url=https://shop.example/")
                status, headers, _ = self.server.get(signed.replace("https://shop.example/", url, 1))
                self.assertEqual((status, header(headers, "Location")), (302, "/"))
        # The catalogue's landing page, also for a replay and an expired
        # address (not counted, but the visitor still gets there).
        rid = str(uuid.uuid4())
        signed = signed_target(f"/Click?requestid={rid}&url=https%3A%2F%2Fshop.example%2Fp%3Fq%3D1")
        expired = signed_target(f"/Click?requestid={uuid.uuid4()}&url=https://shop.example/p",
                                expires=int(time.time()) - 60)
        for t, location in ((signed, "https://shop.example/p?q=1"), (signed, "https://shop.example/p?q=1"),
                            (expired, "https://shop.example/p")):
            status, headers, _ = self.server.get(t)
            self.assertEqual((status, header(headers, "Location")), (302, location))
        self.assertEqual(len(rows("tv_data_bkt_c", [rid], expect=1)), 1)

    def test_tracking_answers_carry_no_credentials(self):
        status, headers, _ = self.server.get(signed_target(f"/Viewable_Imp?req_id={uuid.uuid4()}"),
                                             headers={"Origin": "https://evil.example"})
        self.assertEqual(header(headers, "Access-Control-Allow-Origin"), "*")
        self.assertIsNone(header(headers, "Access-Control-Allow-Credentials"))

    def test_files_the_server_writes_are_private(self):
        # Written by a request, so the spool exists with its first segment.
        self.server.get(signed_target(f"/Ad_Win?req_id={uuid.uuid4()}&won_count=1"))
        # The log directory is the test's own; what is in it, and the whole
        # spool, the server made.
        log = os.path.join(self.server.home, "log")
        found = [(os.path.join(log, f), stat.S_IMODE(os.stat(os.path.join(log, f)).st_mode), 0o600)
                 for f in os.listdir(log)]
        for base, dirs, files in os.walk(os.path.join(self.server.home, "spool")):
            found.append((base, stat.S_IMODE(os.stat(base).st_mode), 0o700))
            found += [(os.path.join(base, f), stat.S_IMODE(os.stat(os.path.join(base, f)).st_mode), 0o600)
                      for f in files]
        self.assertTrue(any("spool" in path for path, _, _ in found), found)
        self.assertTrue(any(path.endswith("app.log") for path, _, _ in found), found)
        for path, mode, private in found:
            self.assertEqual(mode & 0o077, 0, f"{path} is {oct(mode)}, not {oct(private)}")


@unittest.skipUnless(have_services(), "needs the test Redis and ClickHouse (scripts/test.sh starts them)")
class RedisOutageTest(unittest.TestCase):
    """Impressions while Redis is away are split with the values last read, or
    wait for them: never stored with zero revenue."""

    def test_impressions_during_an_outage_keep_their_true_split(self):
        redis = OwnRedis()
        self.addCleanup(redis.stop)
        server = Server(settings={**services_settings(), "redis_host": "127.0.0.1",
                                  "redis_port": str(redis.port), "redis_timeout_ms": "300"}).start()
        self.addCleanup(server.stop)
        known, unknown = str(uuid.uuid4()), str(uuid.uuid4())

        def catalogue():
            redis.cli("HSET", "multicurrency", "USD", USD)
            for pub in (known, unknown):
                redis.cli("HSET", f"Payment_Settings_{pub}", "revenue_share", "70")
                redis.cli("HSET", f"Settings_{pub}", "account_currency", "USD", "bidding_currency", "USD")

        def impression(pub):
            rid = str(uuid.uuid4())
            server.get(signed_target(f"/Impression?req_id={rid}&publisher_id={pub}&adsource_id={uuid.uuid4()}"
                                     f"&won_price=2.5&res_cur=USD&owned_by=0"))
            return rid

        catalogue()
        before = impression(known)
        self.assertEqual(len(rows("tv_data_bkt_m", [before], expect=1)), 1)
        redis.kill()
        during = [impression(known) for _ in range(3)] + [impression(unknown) for _ in range(3)]
        redis.start()
        catalogue()
        stored = rows("tv_data_bkt_m", during, expect=len(during), timeout=60)
        self.assertEqual(len(stored), len(during))
        for row in stored:
            self.assertEqual((row["pub_rev"], row["admin_rev"], row["gross_rev"]), (0.00175, 0.00075, 0.0025), row)
        self.assertIn("waits", server.stdout_with("waits"))


if __name__ == "__main__":
    unittest.main()
