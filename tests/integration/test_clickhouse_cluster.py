"""The cluster form of the analytics schema (deploy/clickhouse/cluster/) on
real servers: ZooKeeper and three ClickHouse servers laid out by the sample
configuration (shard 1 with two replicas, shard 2 with one). The ad server
inserts into the table names it always uses, and the rows read back through
the Distributed tables from any node, spread over both shards and copied to
the replica."""

import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.request
import uuid
import xml.etree.ElementTree as ET

from harness import Server, free_port, have_services

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CLUSTER = os.path.join(ROOT, "deploy", "clickhouse", "cluster")
ZOOKEEPER_JAR = "/usr/share/java/zookeeper.jar"


def wait_until(check, timeout, what):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            if check():
                return
        except OSError:
            pass
        time.sleep(0.1)
    raise RuntimeError(f"{what} did not come up")


def statements(path):
    text = "\n".join(line for line in open(path) if not line.strip().startswith("--"))
    return [s.strip() for s in text.split(";") if s.strip()]


class ZooKeeper:
    def __init__(self, directory):
        self.port = free_port()
        self.proc = subprocess.Popen(
            ["java", "-Dzookeeper.admin.enableServer=false", "-cp", ZOOKEEPER_JAR,
             "org.apache.zookeeper.server.ZooKeeperServerMain", str(self.port), os.path.join(directory, "zk")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close() or True, 30,
                   "zookeeper")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class Node:
    """One clickhouse-server: the cluster file (the sample's, pointed at
    these servers) and its own macros in config.d."""

    CONFIG = """<?xml version="1.0"?>
<yandex>
  <logger><level>warning</level><log>{dir}/server.log</log><errorlog>{dir}/error.log</errorlog></logger>
  <listen_host>127.0.0.1</listen_host>
  <tcp_port>{tcp}</tcp_port>
  <http_port>{http}</http_port>
  <interserver_http_port>{interserver}</interserver_http_port>
  <interserver_http_host>127.0.0.1</interserver_http_host>
  <mark_cache_size>5368709</mark_cache_size>
  <path>{dir}/data/</path>
  <tmp_path>{dir}/tmp/</tmp_path>
  <users_config>{dir}/users.xml</users_config>
  <default_profile>default</default_profile>
  <default_database>default</default_database>
</yandex>
"""
    USERS = """<?xml version="1.0"?>
<yandex>
  <profiles><default></default></profiles>
  <users><default><password></password><networks><ip>127.0.0.1</ip></networks>
    <profile>default</profile><quota>default</quota></default></users>
  <quotas><default></default></quotas>
</yandex>
"""

    def __init__(self, directory, name):
        self.name = name
        self.dir = os.path.join(directory, name)
        self.tcp, self.http, self.interserver = free_port(), free_port(), free_port()
        os.makedirs(os.path.join(self.dir, "config.d"))

    def start(self, cluster_xml, shard):
        with open(os.path.join(self.dir, "config.xml"), "w") as f:
            f.write(self.CONFIG.format(dir=self.dir, tcp=self.tcp, http=self.http, interserver=self.interserver))
        with open(os.path.join(self.dir, "users.xml"), "w") as f:
            f.write(self.USERS)
        with open(os.path.join(self.dir, "config.d", "cluster.xml"), "wb") as f:
            f.write(cluster_xml)
        macros = ET.parse(os.path.join(CLUSTER, "config.d", "macros.xml"))
        macros.find("macros/shard").text = str(shard)
        macros.find("macros/replica").text = self.name
        macros.write(os.path.join(self.dir, "config.d", "macros.xml"))
        self.proc = subprocess.Popen(["/usr/sbin/clickhouse-server", f"--config-file={self.dir}/config.xml"],
                                     cwd=self.dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: self.query("SELECT 1") == "1", 30, f"clickhouse {self.name}")

    def query(self, sql):
        req = urllib.request.Request(f"http://127.0.0.1:{self.http}/", data=sql.encode(), method="POST")
        with urllib.request.urlopen(req, timeout=30) as resp:
            return resp.read().decode().strip()

    def count(self, table, where="1"):
        return int(self.query(f"SELECT count() FROM {table} WHERE {where}"))

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=20)


def cluster_config(layout, zookeeper_port):
    """The sample cluster file with its hosts replaced: `layout` lists the
    nodes of each shard."""
    tree = ET.parse(os.path.join(CLUSTER, "config.d", "cluster.xml"))
    cluster = tree.find("remote_servers/tovira")
    shards = cluster.findall("shard")
    for shard, nodes in zip(shards, layout):
        replicas = shard.findall("replica")
        for replica, node in zip(replicas, nodes):
            replica.find("host").text = "127.0.0.1"
            replica.find("port").text = str(node.tcp)
        for extra in replicas[len(nodes):]:
            shard.remove(extra)
    zookeeper = tree.find("zookeeper")
    for extra in zookeeper.findall("node")[1:]:
        zookeeper.remove(extra)
    zookeeper.find("node/host").text = "127.0.0.1"
    zookeeper.find("node/port").text = str(zookeeper_port)
    return ET.tostring(tree.getroot())


@unittest.skipUnless(have_services() and os.path.exists(ZOOKEEPER_JAR), "needs the test Redis and ZooKeeper")
class ClickHouseClusterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tovira-chcluster-")
        cls.zookeeper = ZooKeeper(cls.dir)
        cls.nodes = [Node(cls.dir, name) for name in ("s1a", "s1b", "s2a")]
        s1a, s1b, s2a = cls.nodes
        config = cluster_config([[s1a, s1b], [s2a]], cls.zookeeper.port)
        for node, shard in ((s1a, 1), (s1b, 1), (s2a, 2)):
            node.start(config, shard)
        for node in cls.nodes:
            for statement in statements(os.path.join(CLUSTER, "schema.sql")):
                node.query(statement)

    @classmethod
    def tearDownClass(cls):
        for node in cls.nodes:
            node.stop()
        cls.zookeeper.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_columns_match_the_single_node_schema(self):
        single = Node(self.dir, "single")
        single.start(b"<yandex/>", 0)
        try:
            for statement in statements(os.path.join(ROOT, "deploy", "clickhouse", "schema.sql")):
                single.query(statement)
            names = single.query("SELECT name FROM system.tables WHERE database = currentDatabase() "
                                 "AND engine = 'Buffer' ORDER BY name").split()
            self.assertEqual(names, self.nodes[0].query(
                "SELECT name FROM system.tables WHERE database = currentDatabase() "
                "AND engine = 'Distributed' ORDER BY name").split())
            for name in names:
                columns = f"SELECT name, type FROM system.columns WHERE database = currentDatabase() AND table = '{name}'"
                with self.subTest(table=name):
                    self.assertEqual(single.query(columns), self.nodes[0].query(columns))
        finally:
            single.stop()

    def test_server_rows_read_back_through_the_distributed_table(self):
        s1a, s1b, s2a = self.nodes
        settings = {"redis_host": "127.0.0.1", "redis_port": os.environ["redis_port"],
                    "click_host": "127.0.0.1", "click_port": str(s1a.tcp), "clickDb_name": "default",
                    "click_user": "default", "click_pass": ""}
        server = Server(settings=settings).start()
        keys = ["publisher_id", "adunit_id", "provider_id", "adsource_id", "tagtempid", "tagid", "pro_src_id"]
        publisher = str(uuid.uuid4())
        sent = 24
        try:
            for _ in range(sent):
                query = f"req_id={uuid.uuid4()}&" + "&".join(
                    f"{k}={publisher if k == 'publisher_id' else uuid.uuid4()}" for k in keys)
                self.assertEqual(server.get(f"/Ad_Request?{query}&req_count=1")[0], 200)
        finally:
            server.stop()
        where = f"publisher_id = toUUID('{publisher}')"
        # Every node reads all the rows, whichever shard holds them.
        for node in self.nodes:
            wait_until(lambda: node.count("tv_requests_stats", where) == sent, 30, f"rows on {node.name}")
        # Once the buffers are flushed each shard holds its part, and both
        # replicas of shard 1 the same rows (an insert reaches one of them).
        for node in self.nodes:
            node.query("OPTIMIZE TABLE tv_requests_stats_buffer")
        local = "tv_requests_stats_local"
        wait_until(lambda: s1a.count(local, where) == s1b.count(local, where), 30, "replication")
        shard1, shard2 = s1a.count(local, where), s2a.count(local, where)
        self.assertEqual((shard1 + shard2, s1b.count(local, where)), (sent, shard1))
        self.assertGreater(shard1, 0)
        self.assertGreater(shard2, 0)

if __name__ == "__main__":
    unittest.main()
