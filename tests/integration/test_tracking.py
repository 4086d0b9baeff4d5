"""Tracking endpoints of the running server, read back from ClickHouse."""

import concurrent.futures
import os
import re
import time
import unittest
import uuid

from harness import Server, clickhouse_query, have_services, header, messages, services_settings, signed_target

NIL = "00000000-0000-0000-0000-000000000000"


def ids():
    """Eight fresh ids in the order of the id columns."""
    return [str(uuid.uuid4()) for _ in range(8)]


COLUMNS = ["request_id", "publisher_id", "adunit_id", "provider_id", "adsource_id", "tag_temp_id", "tag_id",
           "provider_src_id"]


@unittest.skipUnless(have_services(), "needs the test Redis and ClickHouse (scripts/test.sh starts them)")
class TrackingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(settings=services_settings()).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def rows(self, table, request_id, columns="*"):
        return clickhouse_query(f"SELECT {columns} FROM {table} WHERE request_id = toUUID('{request_id}')",
                                expect=1)

    def get(self, target, page_supplied=(), tail=""):
        return self.server.get(signed_target(target, page_supplied=page_supplied) + tail)

    def assert_cors_any(self, headers):
        self.assertEqual(header(headers, "Access-Control-Allow-Origin"), "*")
        self.assertIsNone(header(headers, "Access-Control-Allow-Credentials"))

    def assert_not_stored(self, table, request_ids, sentinel):
        """None of `request_ids` has a row once `sentinel`'s row, sent after
        them, has arrived."""
        self.assertEqual(len(self.rows(table, sentinel)), 1)
        joined = ",".join(f"toUUID('{r}')" for r in request_ids)
        self.assertEqual(clickhouse_query(f"SELECT request_id FROM {table} WHERE request_id IN ({joined})",
                                          timeout=0), [])

    def test_counters_store_their_ids_and_counts(self):
        cases = [
            ("/Ad_Request", "tv_requests_stats", "req_count", "req_count"),
            ("/Ad_Response", "tv_response_stats", "res_count", "res_count"),
            ("/Ad_Win", "tv_win_stats", "won_count", "win_count"),
        ]
        keys = ["req_id", "publisher_id", "adunit_id", "provider_id", "adsource_id", "tagtempid", "tagid",
                "pro_src_id"]
        for path, table, count_key, column in cases:
            refused = []
            # A count is 0 or 1: anything else is refused, not wrapped to 8 bits.
            for sent, stored in (("1", 1), (None, 0), ("300", None), ("x", None), ("-1", None)):
                with self.subTest(path=path, sent=sent):
                    values = ids()
                    query = "&".join(f"{k}={v}" for k, v in zip(keys, values))
                    if sent is not None:
                        query += f"&{count_key}={sent}"
                    status, headers, body = self.get(f"{path}?{query}")
                    self.assertEqual((status, body), (200, b""))
                    self.assert_cors_any(headers)
                    if stored is None:
                        refused.append(values[0])
                        continue
                    rows = self.rows(table, values[0])
                    self.assertEqual(len(rows), 1)
                    self.assertEqual([rows[0][c] for c in COLUMNS], values)
                    self.assertEqual(rows[0][column], stored)
            sentinel = str(uuid.uuid4())
            self.get(f"{path}?req_id={sentinel}&{count_key}=1")
            self.assert_not_stored(table, refused, sentinel)

    def test_viewable_impression_key_spelling_and_uuid_warning(self):
        values = ids()
        query = (f"req_id={values[0]}&publisher_id={values[1]}&adunit_id={values[2]}&provider_id={values[3]}"
                 f"&adsource_id={values[4]}&tagtemp_id={values[5]}&tagid={values[6]}&pro_src_id={values[7]}")
        self.assertEqual(self.get(f"/Viewable_Imp?{query}")[0], 200)
        row = self.rows("tv_data_bkt_v", values[0])[0]
        self.assertEqual(row["tag_temp_id"], values[5])
        self.assertEqual(row["tag_id"], NIL)  # "tagid" is not this endpoint's key
        self.assertEqual(row["view_count"], 1)
        self.assertRegex(self.server.stderr_with('failed to parse UUID ""'),
                         r'\d{4}-\d\d-\d\dT[\d:.]+[+-]\d\d:\d\d WARN failed to parse UUID "": invalid UUID length: 0')

    def test_repeated_warning_is_held_back_and_counted(self):
        bad = f"not-a-uuid-{uuid.uuid4().hex}"
        sent = 40
        for _ in range(sent):
            values = ids()
            self.assertEqual(self.get(f"/Viewable_Imp?req_id={values[0]}&adsource_id={bad}")[0], 200)
        text = f'failed to parse UUID "{bad}"'
        # Every copy is either printed or counted once its second is over.
        deadline = time.monotonic() + 10
        while True:
            lines = [line for line in messages(self.server.read_stderr()) if text in line]
            printed = [line for line in lines if not line.startswith("(")]
            left_out = sum(int(re.match(r"\((\d+) more lines? left out: ", line).group(1))
                           for line in lines if line.startswith("("))
            if printed and len(printed) + left_out == sent or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual(len(printed) + left_out, sent, lines)
        self.assertLess(len(printed), sent // 2, lines)

    def test_video_events(self):
        counters = ["start", "5sView", "firstQuartile", "midpoint", "thirdQuartile", "complete"]
        # The player appends the event's name to the signed address.
        for event in counters:
            with self.subTest(event=event):
                values = ids()
                self.get(f"/Event_Track?req_id={values[0]}&adunitid={values[2]}", ("event",), f"&event={event}")
                row = self.rows("tv_data_bkt_event", values[0])[0]
                self.assertEqual(row["adunit_id"], values[2])
                expected = {c: (1 if c == event else 0) for c in counters}
                self.assertEqual({c: row[c] for c in counters}, expected)
        # A name that is none of the six makes no row of zeros.
        refused = []
        for event in ("Start", "", "start%00"):
            refused.append(str(uuid.uuid4()))
            self.get(f"/Event_Track?req_id={refused[-1]}", ("event",), f"&event={event}")
        sentinel = str(uuid.uuid4())
        self.get(f"/Event_Track?req_id={sentinel}", ("event",), "&event=start")
        self.assert_not_stored("tv_data_bkt_event", refused, sentinel)

    def test_clicks(self):
        # Packed form: every value inside "requestid", the packed url wins.
        v = ids()
        packed = (f"{v[0]}__adsourceid={v[4]}__adunitid={v[2]}__Providerid={v[3]}__Publisherid={v[1]}"
                  f"__url=https://shop.example/landing?x=1__tagid={v[6]}__tagtempid={v[5]}__pro_src_id={v[7]}")
        status, headers, _ = self.get(
            "/Click?requestid=" + packed.replace("&", "%26") + "&url=https://other.example/")
        self.assertEqual(status, 302)
        self.assertEqual(header(headers, "Location"), "https://shop.example/landing?x=1")
        row = self.rows("tv_data_bkt_c", v[0])[0]
        self.assertEqual([row[c] for c in COLUMNS], v)
        self.assertEqual(row["clk_count"], 1)

        # Plain form with and without a landing page, and a landing page that
        # is not a web page: recorded, never redirected there.
        for url, status_expected, location in (("https://a.example/p", 302, "https://a.example/p"),
                                               (None, 200, None),
                                               ("javascript:alert(1)", 200, None),
                                               ("https://a.example/%0d%0aSet-Cookie:x=1", 200, None)):
            with self.subTest(url=url):
                v = ids()
                target = f"/Click?requestid={v[0]}&adsourceid={v[4]}&Publisherid={v[1]}"
                if url is not None:
                    target += "&url=" + url
                status, headers, body = self.get(target)
                self.assertEqual(status, status_expected)
                self.assertEqual(header(headers, "Location"), location)
                if status == 200:
                    self.assertEqual(body, b"")
                row = self.rows("tv_data_bkt_c", v[0])[0]
                self.assertEqual((row["adsource_id"], row["publisher_id"]), (v[4], v[1]))

    def test_ad_request_with_visitor_data(self):
        v = ids()
        target = (f"/Track_adrequest?req_id={v[0]}&tagtempid={v[5]}&tagid={v[6]}&publisher_id={v[1]}"
                  f"&adunit_id={v[2]}&ip=203.0.113.9&domain=news.example&country_code=KR"
                  f"&country_name=South%20Korea&os=Android&environment=2")
        self.assertEqual(self.get(target)[0], 200)
        row = self.rows("tv_track_ad_requests", v[0])[0]
        self.assertEqual((row["tag_temp_id"], row["tag_id"], row["publisher_id"], row["adunit_id"]),
                         (v[5], v[6], v[1], v[2]))
        self.assertEqual((row["ip"], row["domain"], row["country_code"], row["country_name"], row["os"],
                          row["environment"]), ("203.0.113.9", "news.example", "KR", "South Korea", "Android", 2))

    def test_rtb_bodies_are_stored_canonically(self):
        cases = [
            (b'{"b":1,"a":{"z":[1,2.5e-7,"<&>"],"y":null}}', '{"a":{"y":null,"z":[1,2.5e-7,"\\u003c\\u0026\\u003e"]},"b":1}'),
            (b'[1,2]', "null"),
            (b'', "null"),
            (b'{}', "{}"),
            (b'{"a":1} trailing', '{"a":1}'),
            (b'{"big":12345678901234567890}', '{"big":12345678901234567000}'),
        ]
        for path, table in (("/Rtb_Req", "tv_rtb_requests"), ("/Rtb_Res", "tv_rtb_responses")):
            for body, stored in cases:
                with self.subTest(path=path, body=body):
                    rid = str(uuid.uuid4())
                    status, headers, _ = self.server.request(
                        "POST", signed_target(f"{path}?req_id={rid}&loc=https://pub.example/a"), body=body)
                    self.assertEqual(status, 200)
                    self.assertEqual(header(headers, "Access-Control-Allow-Origin"), "https://pub.example")
                    self.assertIsNone(header(headers, "Access-Control-Allow-Credentials"))
                    self.assertEqual(self.rows(table, rid)[0]["data"], stored)

    def test_concurrent_requests_each_store_one_row(self):
        request_ids = [str(uuid.uuid4()) for _ in range(60)]
        with concurrent.futures.ThreadPoolExecutor(max_workers=12) as pool:
            statuses = list(pool.map(lambda r: self.get(f"/Ad_Request?req_id={r}&req_count=1")[0],
                                     request_ids))
        self.assertEqual(statuses, [200] * 60)
        joined = ",".join(f"toUUID('{r}')" for r in request_ids)
        rows = clickhouse_query(f"SELECT request_id FROM tv_requests_stats WHERE request_id IN ({joined})",
                                expect=len(request_ids))
        self.assertEqual(sorted(r["request_id"] for r in rows), sorted(request_ids))


class TrackingWithoutClickHouseTest(unittest.TestCase):
    def test_endpoints_answer_when_the_store_is_down(self):
        # Nothing listens on the port: connects fail, rows go to the spool and the
        # errors printed; the answers are unchanged.
        from harness import free_port
        server = Server(settings={"click_host": "127.0.0.1", "click_port": str(free_port()),
                                  "clickDb_name": "tovira_test", "click_user": "default"}).start()
        try:
            v = ids()
            self.assertEqual(server.get(signed_target(f"/Ad_Win?req_id={v[0]}&won_count=1"))[:3:2], (200, b""))
            status, headers, _ = server.get(signed_target(f"/Click?requestid={v[0]}&url=https://a.example/"))
            self.assertEqual((status, header(headers, "Location")), (302, "https://a.example/"))
            self.assertEqual(server.get("/")[0], 200)
            server.stdout_with("efused")
            out = server.stdout_with("Tovira Ad Delivery Server Started")
            self.assertIn("Tovira Ad Delivery Server Started", out)
            self.assertGreaterEqual(len([l for l in out.splitlines() if "refused" in l.lower()]), 1, out)
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main()
