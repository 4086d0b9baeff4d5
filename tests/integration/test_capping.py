"""Frequency capping of the running server under a burst of concurrent
requests, with every Redis reply slowed so that all requests pass the
screening check before the first delivery is counted."""

import asyncio
import threading
import unittest
import urllib.parse
import uuid

from harness import concurrent_gets, demo_redis, Server, services_settings

BANNER_TAG = "c4a7e2d1-9b3f-4e6a-8d2c-1f0e9d8c7b6a"
BANNER_UNIT = "e6c9a4f3-1d5b-4a8c-8f4e-3b2a1f0e9d8c"
TEMPLATE_SOURCE = "a0000001-0b1c-4d2e-8f3a-4b5c6d7e8f90"
DESKTOP = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/120.0.0.0 Safari/537.36")
PAGE = "https://www.hanbit-media.example/news/1?x=1"


class SlowRedisProxy:
    """A TCP proxy in front of Redis that holds every reply for `delay`
    seconds, keeping the order of the bytes on each connection."""

    def __init__(self, upstream_port, delay):
        self.upstream_port = upstream_port
        self.delay = delay
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()
        self.server = asyncio.run_coroutine_threadsafe(
            asyncio.start_server(self.serve, "127.0.0.1", 0), self.loop).result()
        self.port = self.server.sockets[0].getsockname()[1]

    async def serve(self, client_reader, client_writer):
        try:
            upstream_reader, upstream_writer = await asyncio.open_connection("127.0.0.1", self.upstream_port)
        except OSError:
            client_writer.close()
            return
        held = asyncio.Queue()

        async def forward_commands():
            while data := await client_reader.read(65536):
                upstream_writer.write(data)
                await upstream_writer.drain()
            upstream_writer.close()

        async def hold_replies():
            while data := await upstream_reader.read(65536):
                await held.put((self.loop.time() + self.delay, data))
            await held.put((self.loop.time() + self.delay, b""))

        async def release_replies():
            while True:
                due, data = await held.get()
                await asyncio.sleep(max(0.0, due - self.loop.time()))
                if not data:
                    break
                client_writer.write(data)
                await client_writer.drain()
            client_writer.close()

        await asyncio.gather(forward_commands(), hold_replies(), release_replies(), return_exceptions=True)

    def stop(self):
        async def shut():
            self.server.close()
            tasks = [t for t in asyncio.all_tasks() if t is not asyncio.current_task()]
            for task in tasks:
                task.cancel()
            await asyncio.gather(*tasks, return_exceptions=True)

        asyncio.run_coroutine_threadsafe(shut(), self.loop).result(timeout=10)
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(timeout=10)


class ConcurrentCappingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.redis = demo_redis()
        cls.proxy = SlowRedisProxy(cls.redis.port, delay=0.25)
        settings = services_settings()
        settings.update({"redis_host": "127.0.0.1", "redis_port": str(cls.proxy.port),
                         "file_commonpath": "https://ads.tovira.example/"})
        cls.server = Server(settings=settings).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.proxy.stop()
        cls.redis.stop()

    def capped_source(self, count):
        """A banner source capped at `count` deliveries ("asap", "total") as
        the ad unit's only source."""
        record = self.redis.hgetall(f"Adsource_{TEMPLATE_SOURCE}")
        source = str(uuid.uuid4())
        record["adsourceid"] = source
        record["capping"] = ('{"pacing":"asap","capping":{"count":%d,"interval":"total"},'
                             '"duration":{"start_hour":1735689600000,"end_hour":0}}' % count)
        self.redis.hset(f"Adsource_{source}", record)
        self.redis.cli("DEL", f"adunit_adsource_{BANNER_UNIT}", f"adunit_marketplace_{BANNER_UNIT}")
        self.redis.cli("HSET", f"adunit_adsource_{BANNER_UNIT}", "priority_1", f'[{{"adsourceid":"{source}"}}]')
        return source

    def burst(self, n):
        """`n` requests for the banner tag, connected first and then sent at
        the same moment; the bodies."""
        target = "/AdAsync?" + urllib.parse.urlencode({"tagid": BANNER_TAG, "loc": PAGE})
        return concurrent_gets([self.server], n, target, {"User-Agent": DESKTOP, "Referer": PAGE})

    def test_burst_never_delivers_beyond_the_cap(self):
        source = self.capped_source(5)
        bodies = self.burst(100)
        self.assertTrue(all(b is not None and b[0] == 200 for b in bodies), bodies[:3])
        delivered = [body for _, body in bodies if f"adsource_id={source}" in body]
        self.assertEqual(len(delivered), 5)
        self.assertEqual(self.redis.cli("GET", f"TOVIRAFCA_{source}").strip(), "adscount=5")
        # The others got the publisher's passback.
        self.assertTrue(all("hanbit-media.example/house/300x250.html" in body
                            for _, body in bodies if f"adsource_id={source}" not in body))


if __name__ == "__main__":
    unittest.main()
