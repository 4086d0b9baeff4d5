"""Impression accounting of the running server, read back from ClickHouse."""

import unittest
import uuid

from harness import OwnRedis, Server, clickhouse_query, have_services, header, services_settings, signed_target

USD = '{"result":1,"cur_unit":"USD","ttb":"1,250.00","tts":"1,270.00","cur_nm":"US Dollar"}'
KRW = '{"result":1,"cur_unit":"KRW","ttb":"1","tts":"1","cur_nm":"Korean Won"}'


@unittest.skipUnless(have_services(), "needs the test ClickHouse (scripts/test.sh starts it)")
class ImpressionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.redis = OwnRedis()
        settings = services_settings()
        settings.update({"redis_host": "127.0.0.1", "redis_port": str(cls.redis.port)})
        cls.server = Server(settings=settings).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.redis.stop()

    def publisher(self, share, account, bidding):
        pub = str(uuid.uuid4())
        if share is not None:
            self.redis.cli("HSET", f"Payment_Settings_{pub}", "revenue_share", share)
        self.redis.cli("HSET", f"Settings_{pub}", "account_currency", account, "bidding_currency", bidding)
        return pub

    def impression(self, pub, won_price, res_cur, owned_by, expect=1):
        rid = self.last_rid = str(uuid.uuid4())
        status, headers, body = self.server.get(signed_target(
            f"/Impression?req_id={rid}&publisher_id={pub}&adsource_id={uuid.uuid4()}&won_price={won_price}"
            f"&res_cur={res_cur}&owned_by={owned_by}"))
        self.assertEqual((status, body), (200, b""))
        self.assertEqual(header(headers, "Access-Control-Allow-Origin"), "*")
        return clickhouse_query(f"SELECT * FROM tv_data_bkt_m WHERE request_id = toUUID('{rid}')", expect)

    def test_revenue_split(self):
        self.redis.cli("DEL", "multicurrency")
        self.redis.cli("HSET", "multicurrency", "USD", USD, "KRW", KRW)
        cases = [
            # share, A, B, won_price, res_cur, owned_by -> won, pub, pub_usd, admin, gross
            ("70", "USD", "USD", "2.5", "USD", "0", (0.0025, 0.00175, 0.00175, 0.00075, 0.0025)),
            ("70", "USD", "USD", "2.5", "USD", "1", (0.0025, 0.0025, 0.0025, 0, 0.0025)),
            ("50", "KRW", "KRW", "1000", "KRW", "0", (1, 0.5, 0.0004, 0.0004, 0.0008)),
            ("70", "USD", "KRW", "2.5", "USD", "0", (0.0025, 0, 0, 0, 0)),
            ("70", "USD", "USD", "0.0004", "", "0", (0, 0, 0, 0, 0)),
            ("70", "USD", "USD", "abc", "USD", "0", (0, 0, 0, 0, 0)),
            (None, "USD", "USD", "2.5", "USD", "0", (0.0025, 0, 0, 0.0025, 0.0025)),
        ]
        for share, a, b, won, res_cur, owned_by, expected in cases:
            with self.subTest(share=share, a=a, b=b, won=won, res_cur=res_cur, owned_by=owned_by):
                rows = self.impression(self.publisher(share, a, b), won, res_cur, owned_by)
                self.assertEqual(len(rows), 1)
                row = rows[0]
                self.assertEqual(row["imp_count"], 1)
                got = tuple(row[c] for c in ("won_price", "pub_rev", "pub_rev_usd", "admin_rev", "gross_rev"))
                for g, e in zip(got, expected):
                    self.assertAlmostEqual(g, e, places=9)

    def test_price_that_is_not_a_price_is_recorded_as_zero_and_one_above_the_ceiling_refused(self):
        self.redis.cli("HSET", "multicurrency", "USD", USD, "KRW", KRW)
        for won in ("-2.5", "inf", "NaN"):
            with self.subTest(won=won):
                rows = self.impression(self.publisher("70", "USD", "USD"), won, "USD", "0")
                self.assertEqual(len(rows), 1)
                row = rows[0]
                self.assertEqual(row["imp_count"], 1)
                for column in ("won_price", "pub_rev", "pub_rev_usd", "admin_rev", "gross_rev"):
                    self.assertEqual(row[column], 0, column)
        self.assertIn('won_price "-2.5" is not a price', self.server.stdout_with("is not a price"))
        # tracking_max_price (1000 by default) bounds every price an event reports.
        refused = []
        for won in ("1000.5", "1e308", "1e300"):
            self.impression(self.publisher("70", "USD", "USD"), won, "USD", "0", expect=0)
            refused.append(self.last_rid)
        self.assertEqual(len(self.impression(self.publisher("70", "USD", "USD"), "1000", "USD", "0")), 1)
        joined = ",".join(f"toUUID('{r}')" for r in refused)
        self.assertEqual(clickhouse_query(f"SELECT * FROM tv_data_bkt_m WHERE request_id IN ({joined})"), [])

    def test_malformed_usd_entry_writes_no_row(self):
        self.redis.cli("DEL", "multicurrency")
        self.redis.cli("HSET", "multicurrency", "USD", "{not json", "KRW", KRW)
        try:
            self.impression(self.publisher("70", "USD", "USD"), "2.5", "USD", "0", expect=0)
            refused = self.last_rid
            self.assertEqual(self.server.get("/")[0], 200)
        finally:
            self.redis.cli("HSET", "multicurrency", "USD", USD)
        # Rows of one table reach ClickHouse in the order they were answered:
        # once a later impression is stored, the refused one would be too.
        self.assertEqual(len(self.impression(self.publisher("70", "USD", "USD"), "2.5", "USD", "0")), 1)
        self.assertEqual(clickhouse_query(f"SELECT * FROM tv_data_bkt_m WHERE request_id = toUUID('{refused}')"), [])


if __name__ == "__main__":
    unittest.main()
