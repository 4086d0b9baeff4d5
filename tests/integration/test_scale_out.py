"""Two servers on one machine set up as a scaled-out deployment: the
catalogue read from a replica of its primary, capping state sharded over two
Redis servers by ad source. Caps stay exact across both nodes, and a capping
server that is down stops only its own sources."""

import json
import subprocess
import time
import unittest
import urllib.parse
import uuid

from harness import OwnRedis, Server, concurrent_gets, free_port, load_demo, services_settings
from test_admin import probe
from test_capping import BANNER_TAG, BANNER_UNIT, DESKTOP, PAGE, TEMPLATE_SOURCE, SlowRedisProxy

PASSBACK = "hanbit-media.example/house/300x250.html"
MASK = (1 << 64) - 1


def capping_shard_of(adsource_id, shards):
    """The servers' shard choice, written again from its definition (64-bit
    FNV-1a of the id, then jump consistent hash): keys found where this says
    show that every node places them the same, documented way."""
    key = 14695981039346656037
    for byte in adsource_id.encode():
        key = ((key ^ byte) * 1099511628211) & MASK
    bucket, jump = -1, 0
    while jump < shards:
        bucket = jump
        key = (key * 2862933555777941757 + 1) & MASK
        jump = int((bucket + 1) * (float(1 << 31) / float((key >> 33) + 1)))
    return bucket


def source_on_shard(shard):
    while True:
        candidate = str(uuid.uuid4())
        if capping_shard_of(candidate, 2) == shard:
            return candidate


class Replica(OwnRedis):
    """A read-only replica of `primary`, in sync before it is used."""

    def __init__(self, primary):
        self.primary = primary
        super().__init__()

    def start(self):
        self.proc = subprocess.Popen(
            ["redis-server", "--bind", "127.0.0.1", "--port", str(self.port), "--save", "", "--appendonly", "no",
             "--dir", self.dir, "--replicaof", "127.0.0.1", str(self.primary.port)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                if "master_link_status:up" in self.cli("INFO", "replication"):
                    return
            except subprocess.CalledProcessError:
                pass
            time.sleep(0.05)
        raise RuntimeError("replica did not sync")

    def caught_up(self, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.primary.cli("WAIT", "1", "1000")
            if self.cli("DBSIZE") == self.primary.cli("DBSIZE"):
                return
        raise RuntimeError("replica behind its primary")


class ScaleOutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.primary = OwnRedis()
        load_demo(cls.primary)
        cls.replica = Replica(cls.primary)
        cls.shards = [OwnRedis(), OwnRedis()]
        # Replies held back so that the requests of a burst overlap in Redis.
        cls.proxies = [SlowRedisProxy(shard.port, delay=0.05) for shard in cls.shards]
        cls.servers = []
        for _ in range(2):
            settings = services_settings()
            settings.update({
                "redis_host": "127.0.0.1", "redis_port": str(cls.primary.port),
                "redis_catalogue_addr": f"127.0.0.1:{cls.replica.port}",
                "redis_capping_addrs": ",".join(f"127.0.0.1:{p.port}" for p in cls.proxies),
                "admin_addr": f"127.0.0.1:{free_port()}",
                "file_commonpath": "https://ads.tovira.example/"})
            server = Server(settings=settings)
            server.admin_port = int(settings["admin_addr"].rsplit(":", 1)[1])
            cls.servers.append(server.start())

    @classmethod
    def tearDownClass(cls):
        for server in cls.servers:
            server.stop()
        for proxy in cls.proxies:
            proxy.stop()
        for redis in [*cls.shards, cls.replica, cls.primary]:
            redis.stop()

    def put_level(self, caps):
        """Capped banner sources ("asap", "total": `count` deliveries each),
        written at the catalogue's primary, as the ad unit's only level."""
        template = self.primary.hgetall(f"Adsource_{TEMPLATE_SOURCE}")
        for source, count in caps.items():
            record = dict(template, adsourceid=source, capping=json.dumps(
                {"pacing": "asap", "capping": {"count": count, "interval": "total"},
                 "duration": {"start_hour": 1735689600000, "end_hour": 0}}))
            self.primary.hset(f"Adsource_{source}", record)
        level = json.dumps([{"adsourceid": source} for source in caps])
        self.primary.cli("DEL", f"adunit_adsource_{BANNER_UNIT}", f"adunit_marketplace_{BANNER_UNIT}")
        self.primary.cli("HSET", f"adunit_adsource_{BANNER_UNIT}", "priority_1", level)
        self.replica.caught_up()

    def burst(self, n):
        """`n` requests for the banner tag spread over both nodes, sent at
        the same moment; the bodies."""
        target = "/AdAsync?" + urllib.parse.urlencode({"tagid": BANNER_TAG, "loc": PAGE})
        bodies = concurrent_gets(self.servers, n, target, {"User-Agent": DESKTOP, "Referer": PAGE})
        self.assertTrue(all(b is not None and b[0] == 200 for b in bodies), bodies[:3])
        return [body for _, body in bodies]

    def deliveries_until_quiet(self, sources):
        """Bursts until one delivers none of `sources`: deliveries per source."""
        delivered = dict.fromkeys(sources, 0)
        for _ in range(8):
            bodies = self.burst(40)
            got = {s: sum(f"adsource_id={s}" in body for body in bodies) for s in sources}
            self.assertTrue(all(f"adsource_id=" in body or PASSBACK in body for body in bodies))
            for s in sources:
                delivered[s] += got[s]
            if not any(got.values()):
                return delivered
        self.fail(f"still delivering after 8 bursts: {delivered}")

    def test_caps_stay_exact_across_nodes_and_shards(self):
        caps = {source_on_shard(0): 7, source_on_shard(1): 5, source_on_shard(1): 3}
        self.put_level(caps)
        self.assertEqual(self.deliveries_until_quiet(caps), caps)
        for source, count in caps.items():
            home = self.shards[capping_shard_of(source, 2)]
            other = self.shards[1 - capping_shard_of(source, 2)]
            # Both keys of a source on its own shard, none on the other.
            self.assertEqual(home.cli("GET", f"TOVIRAFCA_{source}").strip(), f"adscount={count}")
            self.assertTrue(home.cli("GET", f"TOVIRAFCU_{source}").strip().startswith("start="))
            self.assertEqual(other.cli("EXISTS", f"TOVIRAFCA_{source}", f"TOVIRAFCU_{source}").strip(), "0")
        # The catalogue replica holds no capping state.
        self.assertEqual(self.replica.cli("KEYS", "TOVIRAFC*").strip(), "")

    def test_catalogue_change_at_the_primary_reaches_both_nodes(self):
        first, second = source_on_shard(0), source_on_shard(0)
        self.put_level({first: 1000})
        for server in self.servers:
            self.assertIn(f"adsource_id={first}", self.burst_on(server))
        # Each node's cache follows the replica it reads.
        self.put_level({second: 1000})
        for server in self.servers:
            deadline = time.time() + 5
            body = self.burst_on(server)
            while f"adsource_id={second}" not in body and time.time() < deadline:
                time.sleep(0.1)
                body = self.burst_on(server)
            self.assertIn(f"adsource_id={second}", body)
        # Only the replica served the nodes; the primary saw none of them.
        clients = [line for line in self.primary.cli("CLIENT", "LIST").splitlines()
                   if "cmd=client|list" not in line and "flags=S" not in line]
        self.assertEqual(clients, [])
        self.assertIn("flags=t", self.replica.cli("CLIENT", "LIST"))

    def burst_on(self, server):
        target = "/AdAsync?" + urllib.parse.urlencode({"tagid": BANNER_TAG, "loc": PAGE})
        status, _, body = server.get(target, headers={"User-Agent": DESKTOP, "Referer": PAGE})
        self.assertEqual(status, 200)
        return body.decode() if isinstance(body, bytes) else body

    def test_shard_down_fails_only_its_sources_closed(self):
        up, down = source_on_shard(0), source_on_shard(1)
        caps = {up: 4, down: 4}
        self.put_level(caps)
        self.shards[1].kill()
        try:
            self.assertEqual(self.deliveries_until_quiet(caps), {up: 4, down: 0})
            for server in self.servers:
                # Said per source; the node stays in service for the others.
                warning = f"capping: state of ad source {down} unavailable"
                self.assertIn(warning, server.stdout_with(warning))
                self.assertEqual(probe(server.admin_port, "/readyz"), (200, "ready\n"))
        finally:
            self.shards[1].start()
        self.assertEqual(self.shards[0].cli("GET", f"TOVIRAFCA_{up}").strip(), "adscount=4")

if __name__ == "__main__":
    unittest.main()
