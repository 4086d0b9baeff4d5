"""What an operator sees: a catalogue outage counted, logged once and
answered with a script the tag can run; Redis state changes in the log; the
metrics scrape under load as the Prometheus text format."""

import concurrent.futures
import os
import re
import subprocess
import threading
import time
import unittest
import urllib.parse

from harness import BIN, Server, demo_redis, free_port, have_services, load_demo, messages, services_settings
from test_async_tag import BANNER_TAG, DESKTOP, PAGE, written_markup
from test_metrics import get, parse_exposition, series

try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:  # scripts/setup.sh installs python3-prometheus-client
    text_string_to_metric_families = None

AD = "/AdAsync?" + urllib.parse.urlencode({"tagid": BANNER_TAG, "loc": PAGE})
HEADERS = {"User-Agent": DESKTOP, "Referer": PAGE}


def wait_until(condition, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


@unittest.skipUnless(have_services(), "needs the test Redis and ClickHouse")
class CatalogueOutageTest(unittest.TestCase):
    def setUp(self):
        self.redis = demo_redis()
        self.addCleanup(self.redis.stop)
        self.admin_port = free_port()
        settings = services_settings()
        settings.update({"redis_host": "127.0.0.1", "redis_port": str(self.redis.port),
                         "redis_timeout_ms": "300", "admin_addr": f"127.0.0.1:{self.admin_port}"})
        self.server = Server(settings=settings).start()
        self.addCleanup(self.server.stop)
        self.address = f"127.0.0.1:{self.redis.port}"

    def scrape(self):
        return parse_exposition(get(self.admin_port, "/metrics")[2])

    def lines_with(self, text):
        return [m for m in messages(self.server.read_stdout()) if text in m]

    def app_log(self):
        with open(os.path.join(self.server.home, "log", "app.log")) as f:
            return f.read()

    def test_outage_is_counted_logged_once_and_answered_with_a_runnable_script(self):
        status, headers, body = self.server.get(AD, headers=HEADERS)
        self.assertEqual(status, 200)
        self.assertIn("<img", written_markup(body.decode()))
        self.assertEqual(self.scrape()[series("tovira_redis_up", server=self.address)], 1)

        self.redis.kill()
        answers = []

        def unavailable_answer():
            answers.append(self.server.get(AD, headers=HEADERS))
            return dict(answers[-1][1]).get("Content-Type", "").startswith("application/javascript")

        self.assertTrue(wait_until(unavailable_answer), answers[-1])
        for _ in range(10):
            answers.append(self.server.get(AD, headers=HEADERS))
        for status, headers, body in answers[-10:]:
            self.assertEqual(status, 200)
            self.assertEqual(dict(headers)["Content-Type"], "application/javascript; charset=utf-8")
            self.assertEqual(body, b"")  # no tag read, so no passback known: nothing to run

        samples = self.scrape()
        self.assertGreaterEqual(samples[series("tovira_deliveries_total", kind="unavailable")], 11)
        self.assertEqual(samples[series("tovira_redis_up", server=self.address)], 0)
        self.assertGreater(samples[series("tovira_redis_server_errors_total", server=self.address)], 0)
        # One line for the loss (every connection of the pool lost it), and
        # the unavailable answers rate-limited.
        self.assertTrue(wait_until(lambda: self.lines_with("catalogue unavailable")))
        lost = f"redis {self.address}: connection lost: "
        self.assertEqual(len(self.lines_with(lost)), 1, self.server.read_stdout())
        self.assertLess(len(self.lines_with("catalogue unavailable")), 5)
        self.assertIn(lost, self.app_log())
        self.assertRegex(self.app_log(), r"\n?\S+ WARN [a-z_]+\.cpp:\d+: redis " + re.escape(self.address) +
                         ": connection lost: ")

        self.redis.start()
        load_demo(self.redis)  # the restarted server kept nothing
        back = f"redis {self.address}: connection back"
        self.assertTrue(wait_until(lambda: self.lines_with(back)), self.server.read_stdout())
        self.assertTrue(wait_until(lambda: "<img" in written_markup(self.server.get(AD, headers=HEADERS)[2].decode())))
        self.assertEqual(self.scrape()[series("tovira_redis_up", server=self.address)], 1)
        self.assertEqual(len(self.lines_with(back)), 1)
        self.assertIn(back, self.app_log())


@unittest.skipUnless(have_services(), "needs the test Redis and ClickHouse")
@unittest.skipUnless(text_string_to_metric_families, "needs python3-prometheus-client (scripts/setup.sh)")
class ScrapeFormatTest(unittest.TestCase):
    def test_scrape_under_load_is_valid_prometheus_text(self):
        redis = demo_redis()
        self.addCleanup(redis.stop)
        admin_port = free_port()
        settings = services_settings()
        settings.update({"redis_host": "127.0.0.1", "redis_port": str(redis.port),
                         "admin_addr": f"127.0.0.1:{admin_port}"})
        server = Server(settings=settings).start()
        self.addCleanup(server.stop)
        version = subprocess.run([BIN, "--version"], capture_output=True, text=True, check=True).stdout.split()[1]

        stop = threading.Event()

        def load():
            while not stop.is_set():
                server.get(AD, headers=HEADERS)
                server.get("/Impression?won_price=")

        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            loaders = [pool.submit(load) for _ in range(4)]
            try:
                time.sleep(0.5)
                scrapes = [get(admin_port, "/metrics")[2] for _ in range(5)]
            finally:
                stop.set()
            for loader in loaders:
                loader.result()

        for text in scrapes:
            families = {f.name: f for f in text_string_to_metric_families(text)}
            self.check_lint(text)
            build = [s for s in families["tovira_build_info"].samples]
            self.assertEqual([(s.labels, s.value) for s in build], [({"version": version}, 1)])
            for name, kind in [("process_cpu_seconds", "counter"), ("process_open_fds", "gauge"),
                               ("process_max_fds", "gauge"), ("process_resident_memory_bytes", "gauge"),
                               ("process_virtual_memory_bytes", "gauge"), ("process_start_time_seconds", "gauge"),
                               ("tovira_clickhouse_up", "gauge"), ("tovira_redis_up", "gauge")]:
                self.assertEqual(families[name].type, kind, name)
            memory = families["process_resident_memory_bytes"].samples[0].value
            self.assertGreater(memory, 1 << 20)
            self.assertLess(abs(families["process_start_time_seconds"].samples[0].value - time.time()), 600)
            self.assertEqual(families["tovira_clickhouse_up"].samples[0].value, 1)
        samples = parse_exposition(scrapes[-1])
        self.assertGreater(samples[series("tovira_http_requests_total", route="/AdAsync", status="200")], 0)

    def check_lint(self, text):
        """What promtool's check metrics asks beyond parsing: every family has
        HELP and TYPE, counters end in _total, no series twice."""
        helps, types, seen = set(), {}, set()
        for line in text.splitlines():
            if line.startswith("# HELP "):
                helps.add(line.split()[2])
            elif line.startswith("# TYPE "):
                _, _, name, kind = line.split()
                types[name] = kind
                self.assertIn(name, helps, f"{name} has no HELP")
                if kind == "counter":
                    self.assertTrue(name.endswith("_total"), name)
            elif line:
                key = line.rsplit(" ", 1)[0]
                self.assertNotIn(key, seen, "series twice: " + key)
                seen.add(key)


if __name__ == "__main__":
    unittest.main()
