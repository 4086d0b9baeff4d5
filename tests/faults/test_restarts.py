"""Redis and ClickHouse going away and coming back under load, and Redis
slowed by a proxy that delays its replies: answers keep coming with 200 in
bounded time, the server stays up, and it serves ads and stores rows again
once its peers are back."""

import json
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request
import uuid

from harness import Server, clickhouse_text, demo_redis, have_services, load_demo, services_settings, signed_target

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BANNER_TAG = "c4a7e2d1-9b3f-4e6a-8d2c-1f0e9d8c7b6a"
PAGE = "https://www.hanbit-media.example/news/1?x=1"
DESKTOP = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/120.0.0.0 Safari/537.36")
AD_HEADERS = {"User-Agent": DESKTOP, "Referer": PAGE}




def uncapped_banner_tag(redis):
    """Loads into `redis` a banner tag whose one level is an uncapped copy of
    the demo image banner, and returns its /AdAsync target."""
    source = dict(redis.hgetall("Adsource_a0000001-0b1c-4d2e-8f3a-4b5c6d7e8f90"), capping="",
                  adsourceid=str(uuid.uuid4()))
    redis.hset(f"Adsource_{source['adsourceid']}", source)
    unit = dict(redis.hgetall("AdUnit_e6c9a4f3-1d5b-4a8c-8f4e-3b2a1f0e9d8c"), adunit_id=str(uuid.uuid4()))
    redis.hset(f"AdUnit_{unit['adunit_id']}", unit)
    redis.cli("HSET", f"adunit_adsource_{unit['adunit_id']}", "priority_1",
              json.dumps([{"adsourceid": source["adsourceid"]}]))
    tag = dict(redis.hgetall(f"Tag_{BANNER_TAG}"), tag_id=str(uuid.uuid4()), banner_adunit_id=unit["adunit_id"])
    redis.hset(f"Tag_{tag['tag_id']}", tag)
    return "/AdAsync?" + urllib.parse.urlencode({"tagid": tag["tag_id"], "loc": PAGE})


def ask_ad(server):
    """Status, seconds taken and whether an ad source was delivered."""
    started = time.time()
    try:
        status, _, body = server.get(server.ad_target, headers=AD_HEADERS)
    except (OSError, ssl.SSLError) as e:
        return repr(e), time.time() - started, False
    return status, time.time() - started, b"adsource_id=" in body


class Load:
    """Asks for ads from a few threads until stopped, keeping every answer."""

    def __init__(self, server, workers=4):
        self.server = server
        self.answers = []
        self.running = True
        self.threads = [threading.Thread(target=self._run) for _ in range(workers)]
        for t in self.threads:
            t.start()

    def _run(self):
        while self.running:
            self.answers.append(ask_ad(self.server))

    def stop(self):
        self.running = False
        for t in self.threads:
            t.join()
        return self.answers


def wait_until(check, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if check():
            return True
        time.sleep(0.1)
    return False


class DelayingProxy:
    """Forwards TCP to `port`; while `delay` is set, each reply chunk waits
    that long."""

    def __init__(self, port):
        self.target = port
        self.delay = 0.0
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            upstream = socket.create_connection(("127.0.0.1", self.target))
            threading.Thread(target=self._pipe, args=(client, upstream, False), daemon=True).start()
            threading.Thread(target=self._pipe, args=(upstream, client, True), daemon=True).start()

    def _pipe(self, source, sink, replies):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if replies and self.delay:
                    time.sleep(self.delay)
                sink.sendall(data)
        except OSError:
            pass
        finally:
            for s in (source, sink):
                try:
                    s.close()
                except OSError:
                    pass

    def close(self):
        self.listener.close()


class OwnClickhouse:
    """A ClickHouse server of the test's own (with the project schema), to
    stop and start again on the same ports."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tovira-faults-ch-")
        subprocess.run(["bash", os.path.join(ROOT, "scripts", "services.sh"), "start", self.dir],
                       check=True, capture_output=True)
        self.env = {}
        with open(os.path.join(self.dir, "services.env")) as f:
            for line in f:
                if line.startswith("export "):
                    key, _, value = line[len("export "):].strip().partition("=")
                    self.env[key] = value

    @property
    def pid_file(self):
        return os.path.join(self.dir, "clickhouse", "clickhouse.pid")

    def stop(self):
        with open(self.pid_file) as f:
            pid = int(f.read().strip())
        os.kill(pid, 15)
        wait_until(lambda: not os.path.exists(f"/proc/{pid}"), 30)

    def start(self):
        ch = os.path.join(self.dir, "clickhouse")
        with open(os.path.join(ch, "stdout.log"), "a") as out:
            proc = subprocess.Popen(["/usr/sbin/clickhouse-server", f"--config-file={ch}/config.xml"], cwd=ch,
                                    stdout=out, stderr=out, stdin=subprocess.DEVNULL)
        with open(self.pid_file, "w") as f:
            f.write(str(proc.pid))
        self.proc = proc
        assert wait_until(self._ping, 60), "clickhouse did not start again"

    def _ping(self):
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.env['click_http_port']}/ping", timeout=1):
                return True
        except OSError:
            return False

    def query(self, sql):
        """The answer to `sql` in the test database."""
        return clickhouse_text(self.env["click_http_port"], sql, self.env["clickDb_name"])

    def count(self, ids, distinct=False):
        """Rows of tv_requests_stats (or distinct ids) among `ids`."""
        listed = ",".join(f"toUUID('{i}')" for i in ids)
        what = "uniqExact(request_id)" if distinct else "count()"
        return int(self.query(f"SELECT {what} FROM tv_requests_stats WHERE request_id IN ({listed})").strip())

    def kill(self):
        """SIGKILL, as a crash of the ClickHouse server would end it."""
        with open(self.pid_file) as f:
            pid = int(f.read().strip())
        os.kill(pid, 9)
        wait_until(lambda: not os.path.exists(f"/proc/{pid}"), 30)

    def close(self):
        subprocess.run(["bash", os.path.join(ROOT, "scripts", "services.sh"), "stop", self.dir],
                       capture_output=True)
        if hasattr(self, "proc"):
            self.proc.wait(timeout=30)
        shutil.rmtree(self.dir, ignore_errors=True)


def track(server, ids):
    """Sends one tracked request per id in turn; returns their statuses."""
    return [server.get(signed_target(f"/Ad_Request?req_id={i}&req_count=1"))[0] for i in ids]


@unittest.skipUnless(have_services(), "needs the test ClickHouse (scripts/test.sh starts it)")
class RedisFaultTest(unittest.TestCase):
    def setUp(self):
        self.redis = demo_redis()
        self.ad_target = uncapped_banner_tag(self.redis)

    def tearDown(self):
        self.redis.stop()

    def server_on(self, port):
        server = Server(settings={**services_settings(), "redis_host": "127.0.0.1", "redis_port": str(port),
                                  "redis_timeout_ms": "300", "redis_connect_timeout_ms": "300"}).start()
        server.ad_target = self.ad_target
        return server

    def test_redis_killed_and_restarted_under_load(self):
        server = self.server_on(self.redis.port)
        try:
            self.assertTrue(ask_ad(server)[2], "the demo tag delivers an ad")
            load = Load(server)
            time.sleep(0.5)
            self.redis.kill()
            time.sleep(1.5)
            self.redis.start()
            load_demo(self.redis)
            server.ad_target = uncapped_banner_tag(self.redis)
            self.assertTrue(wait_until(lambda: ask_ad(server)[2], 10), "ads again after the restart")
            answers = load.stop()
            self.assertEqual([a for a in answers if a[0] != 200], [])
            self.assertGreater(len(answers), 20)
            self.assertIsNone(server.proc.poll())
        finally:
            server.stop()

    def test_slow_redis_answers_fail_fast_within_the_redis_timeout(self):
        proxy = DelayingProxy(self.redis.port)
        server = self.server_on(proxy.port)
        try:
            self.assertTrue(ask_ad(server)[2])
            proxy.delay = 2.0
            slow = [ask_ad(server) for _ in range(6)]
            for status, seconds, _ in slow:
                self.assertEqual(status, 200)
                # A few Redis calls of one request, each cut at 300 ms.
                self.assertLess(seconds, 1.8)
            proxy.delay = 0.0
            self.assertTrue(wait_until(lambda: ask_ad(server)[2], 10), "ads again once Redis is fast")
            self.assertIsNone(server.proc.poll())
        finally:
            server.stop()
            proxy.close()


class ClickhouseRestartTest(unittest.TestCase):
    def test_clickhouse_stopped_and_restarted_under_load(self):
        clickhouse = OwnClickhouse()
        server = Server(settings={"click_host": "127.0.0.1", "click_port": clickhouse.env["click_port"],
                                  "spool_dir": os.path.join(clickhouse.dir, "log"),
                                  "clickDb_name": clickhouse.env["clickDb_name"],
                                  "click_user": clickhouse.env["click_user"], "click_pass": "",
                                  "click_connect_timeout_ms": "500", "click_timeout_ms": "1000",
                                  "click_reconnect_max_ms": "300"}).start()
        try:
            before = [str(uuid.uuid4()) for _ in range(30)]
            self.assertEqual(set(track(server, before)), {200})
            clickhouse.stop()
            down = [str(uuid.uuid4()) for _ in range(30)]
            started = time.time()
            self.assertEqual(set(track(server, down)), {200})
            self.assertLess(time.time() - started, 15, "answers keep coming while the store is down")
            clickhouse.start()
            # The shipper reconnects after its back-off and rows flow again.
            probe = []

            def stored_again():
                probe.append(str(uuid.uuid4()))
                track(server, probe[-1:])
                return clickhouse.count(probe) > 0

            self.assertTrue(wait_until(stored_again, 20))
            after = [str(uuid.uuid4()) for _ in range(30)]
            self.assertEqual(set(track(server, after)), {200})
            # Every answered row is stored once: those of the outage waited in
            # the local log.
            answered = before + down + probe + after
            self.assertTrue(wait_until(lambda: clickhouse.count(answered) == len(answered), 30),
                            f"{clickhouse.count(answered)} of {len(answered)} rows stored")
            self.assertEqual(clickhouse.count(answered, distinct=True), len(answered))
            self.assertIsNone(server.proc.poll())
        finally:
            server.stop()
            clickhouse.close()


if __name__ == "__main__":
    unittest.main()
