"""The admin listener: plain HTTP on its own address, health and readiness
probes only; readiness follows Redis and the public listener, not
ClickHouse."""

import http.client
import time
import unittest

from harness import OwnRedis, Server, free_port, have_services, services_settings


def probe(port, path, method="GET"):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request(method, path)
        answer = connection.getresponse()
        return answer.status, answer.read().decode()
    finally:
        connection.close()


def wait_status(port, path, status, timeout=20):
    deadline = time.time() + timeout
    seen = probe(port, path)
    while seen[0] != status and time.time() < deadline:
        time.sleep(0.2)
        seen = probe(port, path)
    return seen


@unittest.skipUnless(have_services(), "needs the test Redis and ClickHouse")
class AdminListenerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.redis = OwnRedis()
        cls.addClassCleanup(cls.redis.stop)
        cls.admin_port = free_port()
        settings = services_settings()
        # ClickHouse on a port where nothing listens: it does not count.
        settings.update({"redis_host": "127.0.0.1", "redis_port": str(cls.redis.port),
                         "click_port": str(free_port()), "admin_addr": f"127.0.0.1:{cls.admin_port}"})
        cls.server = Server(settings=settings).start()
        cls.addClassCleanup(cls.server.stop)

    def test_routes(self):
        for method, path, status in [("GET", "/healthz", 200), ("GET", "/readyz", 200),
                                     ("GET", "/healthz?verbose=1", 200), ("GET", "/", 404),
                                     ("GET", "/metrics", 200), ("GET", "/AdAsync", 404),
                                     ("GET", "/healthz/", 404), ("POST", "/healthz", 405),
                                     ("HEAD", "/readyz", 405), ("DELETE", "/readyz", 405)]:
            with self.subTest(method=method, path=path):
                self.assertEqual(probe(self.admin_port, path, method)[0], status)

    def test_public_port_does_not_serve_the_probes(self):
        code, _, _ = self.server.get("/healthz")
        self.assertEqual(code, 404)

    def test_readiness_follows_redis(self):
        self.assertEqual(wait_status(self.admin_port, "/readyz", 200), (200, "ready\n"))
        self.redis.kill()
        try:
            self.assertEqual(wait_status(self.admin_port, "/readyz", 503), (503, "not ready: redis not answering\n"))
            # The process still runs.
            self.assertEqual(probe(self.admin_port, "/healthz"), (200, "ok\n"))
        finally:
            self.redis.start()
        self.assertEqual(wait_status(self.admin_port, "/readyz", 200), (200, "ready\n"))


if __name__ == "__main__":
    unittest.main()
