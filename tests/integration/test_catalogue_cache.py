"""The catalogue cache seen from outside: a server that keeps the catalogue
in memory answers as one that reads every record from Redis, and a change
written to Redis is seen by the next request, also across a Redis restart."""

import json
import re
import time
import unittest
import urllib.parse
import uuid

from harness import Server, demo_redis, load_demo, services_settings

BANNER_TAG = "c4a7e2d1-9b3f-4e6a-8d2c-1f0e9d8c7b6a"
VIDEO_TAG = "d5b8f3e2-0c4a-4f7b-9e3d-2a1f0e9d8c7b"
IMAGE_SOURCE = "a0000001-0b1c-4d2e-8f3a-4b5c6d7e8f90"
DEMO_UNIT = "e6c9a4f3-1d5b-4a8c-8f4e-3b2a1f0e9d8c"
DESKTOP = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/120.0.0.0 Safari/537.36")
PHONE = ("Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "Version/17.1 Mobile/15E148 Safari/604.1")
PAGE = "https://www.hanbit-media.example/news/1?x=1"


def start_server(redis, cache):
    settings = services_settings()
    settings.update({"redis_host": "127.0.0.1", "redis_port": str(redis.port),
                     "file_commonpath": "https://ads.tovira.example/", "catalogue_cache": cache})
    return Server(settings=settings).start()


def comparable(body):
    """An answer without what each request draws anew: the element suffix and
    the timer's number, wherever they are used, ids made per request, and the
    expiry and signature of tracking addresses."""
    body = re.sub(r"sig=[0-9a-f]{64}", "sig=S", re.sub(r"exp=\d+", "exp=T", body))
    # Suffixes are decimal numbers or 10 hexadecimal digits, glued to the
    # names they extend ("test-ad" + suffix).
    tokens = set(re.findall(r"(?:test-ad|maxset|main_div_)([0-9a-f]+)", body))
    for token in sorted(tokens, key=len, reverse=True):
        if token.isdigit():
            body = re.sub(rf"(?<!\d){token}(?!\d)", "N", body)
        else:
            body = body.replace(token, "N")
    return re.sub(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}",
                  lambda m: m.group(0) if m.group(0) in KNOWN_IDS else "<fresh id>", body)


KNOWN_IDS = set()


class CatalogueCacheTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.redis = demo_redis()
        KNOWN_IDS.update(re.findall(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}",
                                    cls.redis.cli("KEYS", "*")))
        cls.cached = start_server(cls.redis, "true")
        cls.uncached = start_server(cls.redis, "false")

    @classmethod
    def tearDownClass(cls):
        cls.cached.stop()
        cls.uncached.stop()
        cls.redis.stop()

    def ask(self, server, query, agent=DESKTOP):
        status, _, body = server.get("/AdAsync?" + urllib.parse.urlencode(query),
                                     headers={"User-Agent": agent, "Referer": PAGE})
        self.assertEqual(status, 200)
        return body.decode()

    def wait_for_answer(self, server, query, expected):
        deadline = time.time() + 10
        while comparable(self.ask(server, query)) != expected and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(comparable(self.ask(server, query)), expected)

    def test_answers_with_and_without_the_cache_agree(self):
        queries = [
            ("banner tag", {"tagid": BANNER_TAG, "loc": PAGE}, DESKTOP),
            ("banner tag, phone", {"tagid": BANNER_TAG, "loc": PAGE}, PHONE),
            ("video tag", {"tagid": VIDEO_TAG, "loc": PAGE}, DESKTOP),
            ("video tag, refresh", {"tagid": VIDEO_TAG, "loc": PAGE, "auto": "yes", "rand": "12345"}, PHONE),
            ("unknown tag", {"tagid": str(uuid.uuid4()), "loc": PAGE}, DESKTOP),
        ]
        for name, query, agent in queries:
            with self.subTest(name):
                expected = comparable(self.ask(self.uncached, query, agent))
                for _ in range(3):  # filling, then held
                    self.assertEqual(comparable(self.ask(self.cached, query, agent)), expected)

    def test_the_next_request_after_a_change_sees_it(self):
        # A tag of its own: a fresh ad unit whose one level holds a fresh copy
        # of the demo image banner.
        source = str(uuid.uuid4())
        self.redis.hset(f"Adsource_{source}", dict(self.redis.hgetall(f"Adsource_{IMAGE_SOURCE}"), adsourceid=source,
                                             capping=""))
        unit = str(uuid.uuid4())
        self.redis.hset(f"AdUnit_{unit}", dict(self.redis.hgetall(f"AdUnit_{DEMO_UNIT}"), adunit_id=unit))
        self.redis.cli("HSET", f"adunit_adsource_{unit}", "priority_1", json.dumps([{"adsourceid": source}]))
        tag = str(uuid.uuid4())
        self.redis.hset(f"Tag_{tag}", dict(self.redis.hgetall(f"Tag_{BANNER_TAG}"), tag_id=tag, banner_adunit_id=unit))
        query = {"tagid": tag, "loc": PAGE}
        delivered = f"adsource_id={source}"

        self.assertIn(delivered, self.ask(self.cached, query))
        self.assertIn(delivered, self.ask(self.cached, query))
        self.redis.cli("HSET", f"Adsource_{source}", "status", "0")
        self.assertNotIn(delivered, self.ask(self.cached, query))
        self.redis.cli("HSET", f"Adsource_{source}", "status", "1")
        self.assertIn(delivered, self.ask(self.cached, query))
        self.redis.cli("HDEL", f"adunit_adsource_{unit}", "priority_1")
        self.assertNotIn(delivered, self.ask(self.cached, query))
        self.redis.cli("HSET", f"adunit_adsource_{unit}", "priority_2", json.dumps([{"adsourceid": source}]))
        self.assertIn(delivered, self.ask(self.cached, query))
        self.redis.cli("DEL", f"Tag_{tag}")
        self.assertEqual(self.ask(self.cached, query), "invalid syntax")

    def test_a_restarted_redis_is_read_afresh(self):
        query = {"tagid": BANNER_TAG, "loc": PAGE}
        before = comparable(self.ask(self.cached, query))
        self.assertNotEqual(before, "invalid syntax")
        self.redis.kill()
        self.redis.start()  # empty
        # Until it has reconnected the server answers the outage (an empty
        # script); then the empty catalogue, never the records it held.
        self.wait_for_answer(self.cached, query, "invalid syntax")
        load_demo(self.redis)
        for server in (self.cached, self.uncached):  # once they have reconnected
            self.wait_for_answer(server, query, before)
        self.redis.cli("HSET", f"Tag_{BANNER_TAG}", "is_deleted", "1")
        self.assertEqual(self.ask(self.cached, query), "invalid syntax")
        self.redis.cli("HDEL", f"Tag_{BANNER_TAG}", "is_deleted")
        self.assertEqual(comparable(self.ask(self.cached, query)), before)


if __name__ == "__main__":
    unittest.main()
