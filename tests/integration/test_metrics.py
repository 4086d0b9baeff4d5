"""Operator metrics on the admin listener: the series move by exactly the
events that requests to the running server cause."""

import http.client
import math
import re
import socket
import time
import unittest
import urllib.parse
import uuid

import test_capping
import test_rtb
from harness import Server, demo_redis, free_port, have_services, services_settings, signed_target
from loopback_ssp import LoopbackSsp, bid_answer
from test_async_tag import BANNER_PASSBACK, BANNER_TAG, DESKTOP, PAGE, written_markup

SAMPLE = re.compile(r"([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$")
LABEL = re.compile(r'\s*([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"\s*(?:,|$)')
UNESCAPE = {"\\\\": "\\", '\\"': '"', "\\n": "\n"}


def parse_exposition(text):
    """The samples of a Prometheus text exposition, {(name, labels): value}
    with labels a sorted tuple of pairs; the family of every sample must have
    been declared by a TYPE line first."""
    samples, types = {}, {}
    for line in text.splitlines():
        if not line.strip():
            continue
        if line.startswith("#"):
            parts = line.split(None, 3)
            if len(parts) >= 4 and parts[1] == "TYPE":
                types[parts[2]] = parts[3]
            continue
        match = SAMPLE.match(line)
        if not match:
            raise ValueError(f"not a sample line: {line!r}")
        name, label_text, value = match.groups()
        labels, at = [], 0
        while label_text and at < len(label_text):
            pair = LABEL.match(label_text, at)
            if not pair:
                raise ValueError(f"bad labels in {line!r}")
            labels.append((pair.group(1), re.sub(r"\\[\\\"n]", lambda m: UNESCAPE[m.group(0)], pair.group(2))))
            at = pair.end()
        family = re.sub(r"_(bucket|count|sum)$", "", name)
        if name not in types and family not in types:
            raise ValueError(f"sample of an undeclared family: {line!r}")
        key = (name, tuple(sorted(labels)))
        if key in samples:
            raise ValueError(f"repeated sample: {line!r}")
        samples[key] = float(value)
    return samples


def series(name, **labels):
    return (name, tuple(sorted(labels.items())))


def get(port, path, method="GET"):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request(method, path)
        answer = connection.getresponse()
        return answer.status, answer.getheader("Content-Type"), answer.read().decode()
    finally:
        connection.close()


class ParserTest(unittest.TestCase):
    def test_reads_labels_escapes_and_special_values(self):
        text = ('# TYPE a_total counter\na_total{x="1",y="q\\"\\\\"} 3\n'
                '# TYPE h histogram\nh_bucket{le="+Inf"} 2\nh_count 2\nh_sum 0.5\n')
        self.assertEqual(parse_exposition(text), {
            series("a_total", x="1", y='q"\\'): 3, series("h_bucket", le="+Inf"): 2,
            series("h_count"): 2, series("h_sum"): 0.5})
        self.assertTrue(math.isinf(parse_exposition("# TYPE g gauge\ng +Inf\n")[series("g")]))
        for bad in ("a 1\n", "# TYPE a counter\na{x=1} 1\n", "# TYPE a counter\na 1\na 2\n"):
            with self.subTest(bad), self.assertRaises(ValueError):
                parse_exposition(bad)


ANSWERS = {"bid": bid_answer(2.5), "nobid": lambda request: (204, "No Content", b""),
           "hang": "hang"}


@unittest.skipUnless(have_services(), "needs the test Redis and ClickHouse")
class MetricsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ssp = LoopbackSsp(ANSWERS)
        cls.addClassCleanup(cls.ssp.stop)
        cls.redis = demo_redis()
        cls.addClassCleanup(cls.redis.stop)
        cls.admin_port = free_port()
        settings = services_settings()
        settings.update({"redis_host": "127.0.0.1", "redis_port": str(cls.redis.port),
                         "ssp_mainpath": cls.ssp.url, "ssp_timeout_ms": "300",
                         "admin_addr": f"127.0.0.1:{cls.admin_port}",
                         "file_commonpath": "https://ads.tovira.example/"})
        cls.server = Server(settings=settings).start()
        cls.addClassCleanup(cls.server.stop)

    # Catalogue helpers of the suites that own those fixtures.
    rtb_source = test_rtb.RtbTest.rtb_source
    tag_for = test_rtb.RtbTest.tag_for
    capped_source = test_capping.ConcurrentCappingTest.capped_source

    def scrape(self):
        status, content_type, body = get(self.admin_port, "/metrics")
        self.assertEqual(status, 200)
        self.assertEqual(content_type, "text/plain; version=0.0.4; charset=utf-8")
        return parse_exposition(body)

    def settled(self):
        """A scrape once the background work of earlier requests (statistics
        rows, Redis calls) has stopped moving the counters."""
        before = self.scrape()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            time.sleep(0.3)
            now = self.scrape()
            moving = [k for k, v in now.items() if v != before.get(k, 0) and k[0].startswith(
                ("tovira_clickhouse_rows", "tovira_redis_calls", "tovira_clickhouse_queue"))]
            if not moving and now.get(series("tovira_clickhouse_queue_rows")) == 0:
                return now
            before = now
        self.fail("counters kept moving")

    def delta(self, act):
        before = self.settled()
        act()
        after = self.settled()
        return lambda key: after.get(key, 0) - before.get(key, 0)

    def ad_request(self, tag):
        code, _, body = self.server.get("/AdAsync?" + urllib.parse.urlencode({"tagid": tag, "loc": PAGE}),
                                        headers={"User-Agent": DESKTOP, "Referer": PAGE, "Cookie": "b_id=u1"})
        self.assertEqual(code, 200)
        return written_markup(body.decode())

    def keep_levels(self, unit):
        """Puts the ad unit's levels back as they are now when the test ends."""
        keys = [f"adunit_adsource_{unit}", f"adunit_marketplace_{unit}"]
        saved = {key: self.redis.cli("HGETALL", key).splitlines() for key in keys}

        def restore():
            self.redis.cli("DEL", *keys)
            for key, fields in saved.items():
                if fields:
                    self.redis.cli("HSET", key, *fields)
        self.addCleanup(restore)

    def scrape_until(self, key, value):
        deadline = time.monotonic() + 10
        while (seen := self.scrape()).get(key) != value:
            self.assertLess(time.monotonic(), deadline, f"{key} stayed at {seen.get(key)}, not {value}")
            time.sleep(0.05)
        return seen

    def test_each_request_moves_its_series(self):
        route = lambda path, status: series("tovira_http_requests_total", route=path, status=status)
        duration = lambda path: series("tovira_http_request_duration_seconds_count", route=path)
        delivered = lambda kind: series("tovira_deliveries_total", kind=kind)
        ssp = lambda outcome: series("tovira_ssp_calls_total", outcome=outcome)
        # The banner tag's only source: a direct campaign with room to spare.
        self.keep_levels(test_capping.BANNER_UNIT)
        direct = self.capped_source(1000)
        rtb_bid, _, [bid_source] = self.tag_for("bid")
        rtb_nobid, _, _ = self.tag_for("nobid")
        rtb_hang, _, _ = self.tag_for("hang")
        request_id = str(uuid.uuid4())
        cases = [
            ("direct banner", lambda: self.assertIn(f"adsource_id={direct}", self.ad_request(BANNER_TAG)),
             {route("/AdAsync", "200"): 1, duration("/AdAsync"): 1, delivered("direct"): 1, delivered("rtb"): 0,
              ssp("bid"): 0}),
            ("unknown path", lambda: self.assertEqual(self.server.get("/no-such-page")[0], 404),
             {route("none", "404"): 1, duration("none"): 1, route("/AdAsync", "200"): 0}),
            ("wrong method", lambda: self.assertEqual(self.server.request("POST", "/AdAsync")[0], 405),
             {route("/AdAsync", "405"): 1, duration("/AdAsync"): 1}),
            ("RTB bid", lambda: self.assertNotIn(BANNER_PASSBACK, self.ad_request(rtb_bid)),
             {ssp("bid"): 1, ssp("no_bid"): 0, delivered("rtb"): 1, delivered("passback"): 0,
              series("tovira_ssp_call_duration_seconds_count"): 1,
              series("tovira_ssp_source_calls_total", adsource=bid_source, outcome="bid"): 1,
              series("tovira_ssp_source_call_duration_seconds_count", adsource=bid_source): 1}),
            ("RTB no bid", lambda: self.assertIn(BANNER_PASSBACK, self.ad_request(rtb_nobid)),
             {ssp("no_bid"): 1, ssp("bid"): 0, delivered("passback"): 1, delivered("rtb"): 0}),
            ("RTB time-out", lambda: self.assertIn(BANNER_PASSBACK, self.ad_request(rtb_hang)),
             {ssp("timeout"): 1, ssp("error"): 0, delivered("passback"): 1}),
            ("a row written", lambda: self.assertEqual(
                self.server.get(signed_target(f"/Ad_Request?req_id={request_id}&req_count=1"))[0], 200),
             {route("/Ad_Request", "200"): 1, series("tovira_clickhouse_rows_written_total"): 1,
              series("tovira_clickhouse_rows_queued_total"): 1,
              series("tovira_clickhouse_insert_duration_seconds_count"): 1,
              series("tovira_clickhouse_rows_failed_total"): 0,
              series("tovira_tracking_events_total", route="/Ad_Request", outcome="stored"): 1}),
            ("a forged event", lambda: self.assertEqual(
                self.server.get(f"/Ad_Request?req_id={request_id}&req_count=1&exp=99999999999&sig=00")[0], 200),
             {series("tovira_tracking_events_total", route="/Ad_Request", outcome="forged"): 1,
              series("tovira_tracking_events_total", route="/Ad_Request", outcome="stored"): 0,
              series("tovira_clickhouse_rows_queued_total"): 0}),
            ("a replayed event", lambda: self.assertEqual(
                self.server.get(signed_target(f"/Ad_Request?req_id={request_id}&req_count=1"))[0], 200),
             {series("tovira_tracking_events_total", route="/Ad_Request", outcome="replayed"): 1,
              series("tovira_clickhouse_rows_queued_total"): 0}),
        ]
        for name, act, expected in cases:
            with self.subTest(name):
                moved = self.delta(act)
                self.assertEqual({key: moved(key) for key in expected}, expected)

    def test_capping_admits_then_refuses(self):
        decision = lambda stage, verdict: series("tovira_capping_decisions_total", stage=stage, decision=verdict)
        self.keep_levels(test_capping.BANNER_UNIT)
        source = self.capped_source(2)
        for _ in range(2):
            moved = self.delta(lambda: self.assertIn(f"adsource_id={source}", self.ad_request(BANNER_TAG)))
            self.assertEqual((moved(decision("screening", "admitted")), moved(decision("delivery", "admitted")),
                              moved(series("tovira_deliveries_total", kind="direct"))), (1, 1, 1))
        moved = self.delta(lambda: self.assertIn(BANNER_PASSBACK, self.ad_request(BANNER_TAG)))
        self.assertEqual((moved(decision("screening", "refused")), moved(decision("screening", "admitted")),
                          moved(decision("delivery", "admitted")),
                          moved(series("tovira_deliveries_total", kind="passback"))), (1, 0, 0, 1))

    def test_catalogue_cache_hits_misses_and_invalidations(self):
        hits, misses = series("tovira_catalogue_cache_hits_total"), series("tovira_catalogue_cache_misses_total")
        tag, _, _ = self.tag_for("nobid")
        first = self.delta(lambda: self.ad_request(tag))
        self.assertGreater(first(misses), 0)
        # Records are kept once client tracking is on; a cold first request
        # may come before that, so ask again until a request reads no miss.
        deadline = time.monotonic() + 10
        while (moved := self.delta(lambda: self.ad_request(tag)))(misses) != 0:
            self.assertLess(time.monotonic(), deadline, "the cache never held the tag's records")
        held = moved(hits)
        self.assertGreater(held, 0)
        records = self.scrape()[series("tovira_catalogue_cache_records")]
        self.assertGreater(records, 0)

        invalidations = series("tovira_catalogue_cache_invalidations_total")
        before = self.scrape()[invalidations]
        self.redis.cli("HSET", f"Tag_{tag}", "touched", "1")
        deadline = time.monotonic() + 10
        while self.scrape()[invalidations] == before:
            self.assertLess(time.monotonic(), deadline, "no invalidation arrived")
            time.sleep(0.05)
        moved = self.delta(lambda: self.ad_request(tag))
        self.assertEqual((moved(misses), moved(hits)), (1, held - 1))

    def test_connections_handshakes_and_redis_calls(self):
        open_now = series("tovira_http_open_connections")
        failures = series("tovira_tls_handshake_failures_total")
        before = self.scrape_until(open_now, 0)
        with socket.create_connection(("127.0.0.1", self.server.port)) as raw:
            raw.sendall(b"GET / HTTP/1.1\r\n\r\n")  # plain HTTP on the TLS port
            raw.settimeout(5)
            try:
                while raw.recv(4096):
                    pass
            except ConnectionError:
                pass
        self.assertEqual(self.scrape()[failures] - before[failures], 1)
        with socket.create_connection(("127.0.0.1", self.server.port)) as sock:
            with self.server.tls_context().wrap_socket(sock, server_hostname="localhost"):
                self.scrape_until(open_now, 1)  # handshake done, no request yet
        self.scrape_until(open_now, 0)

        calls, errors = series("tovira_redis_calls_total"), series("tovira_redis_errors_total")
        answered = series("tovira_redis_call_duration_seconds_count")
        moved = self.delta(lambda: self.ad_request(BANNER_TAG))
        self.assertGreater(moved(calls), 0)
        self.assertEqual((moved(errors), moved(answered)), (0, moved(calls)))

    def test_admin_listener_refuses_all_but_its_routes(self):
        for method, path, status in [("GET", "/metrics?x=1", 200), ("GET", "/metrics/", 404),
                                     ("GET", "/Metrics", 404), ("GET", "/AdAsync", 404),
                                     ("POST", "/metrics", 405), ("HEAD", "/metrics", 405)]:
            with self.subTest(method=method, path=path):
                self.assertEqual(get(self.admin_port, path, method)[0], status)
        # The public port never serves the metrics.
        self.assertEqual(self.server.get("/metrics")[0], 404)


@unittest.skipUnless(have_services(), "needs the test Redis and ClickHouse")
class RedisTimeoutMetricsTest(unittest.TestCase):
    """Every Redis reply held past redis_timeout_ms: the calls fail as
    time-outs and are counted so."""

    def test_late_replies_count_as_timeouts(self):
        redis = demo_redis()
        self.addCleanup(redis.stop)
        proxy = test_capping.SlowRedisProxy(redis.port, delay=0.4)
        self.addCleanup(proxy.stop)
        admin_port = free_port()
        settings = services_settings()
        settings.update({"redis_host": "127.0.0.1", "redis_port": str(proxy.port), "redis_timeout_ms": "150",
                         "admin_addr": f"127.0.0.1:{admin_port}"})
        server = Server(settings=settings).start()
        self.addCleanup(server.stop)
        scrape = lambda: parse_exposition(get(admin_port, "/metrics")[2])
        names = ("tovira_redis_calls_total", "tovira_redis_errors_total", "tovira_redis_timeouts_total",
                 "tovira_redis_call_duration_seconds_count")
        before = scrape()
        code, _, _ = server.get("/AdAsync?" + urllib.parse.urlencode({"tagid": BANNER_TAG, "loc": PAGE}))
        self.assertEqual(code, 200)
        time.sleep(0.6)  # replies still held by the proxy arrive, late
        after = scrape()
        calls, errors, timeouts, answered = (after[series(n)] - before.get(series(n), 0) for n in names)
        self.assertGreaterEqual(timeouts, 1)
        # A time-out drops the connection, failing the other calls on it too.
        self.assertGreaterEqual(errors, timeouts)
        self.assertEqual(answered, calls - errors)


if __name__ == "__main__":
    unittest.main()
