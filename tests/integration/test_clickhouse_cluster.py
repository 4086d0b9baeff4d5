"""The cluster form of the analytics schema (deploy/clickhouse/cluster/) on
real servers: ZooKeeper and three ClickHouse servers laid out by the sample
configuration (shard 1 with two replicas, shard 2 with one), in a database
that is not "default", applied by the project's loader. The ad server
inserts into the table names it always uses, and the rows read back through
the Distributed tables from any node, spread over both shards and copied to
the replica, also after one node restarted.

Each service counts as started once it answers (ZooKeeper "ruok" and a
listing of its root through ClickHouse, ClickHouse "SELECT 1"); a set-up
that fails stops whatever it had started."""

import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
import uuid
import xml.etree.ElementTree as ET

from harness import Server, free_port, have_services, signed_target

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CLUSTER = os.path.join(ROOT, "deploy", "clickhouse", "cluster")
LOADER = os.path.join(ROOT, "deploy", "clickhouse", "load_schema.py")
ZOOKEEPER_JAR = "/usr/share/java/zookeeper.jar"
DATABASE = "tovira_cluster"
# Generous: a cold JVM and three servers on a busy 2-core machine.
START_TIMEOUT = 120


def wait_until(check, timeout, what):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            if check():
                return
        except (OSError, urllib.error.HTTPError):
            pass
        time.sleep(0.2)
    raise RuntimeError(f"{what} did not come up")


class ZooKeeper:
    def __init__(self, directory):
        self.port = free_port()
        self.dir = directory
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(
            ["java", "-Dzookeeper.admin.enableServer=false", "-Dzookeeper.4lw.commands.whitelist=ruok",
             "-cp", ZOOKEEPER_JAR, "org.apache.zookeeper.server.ZooKeeperServerMain", str(self.port),
             os.path.join(self.dir, "zk")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(self.answers, START_TIMEOUT, "zookeeper")

    def answers(self):
        """Whether ZooKeeper answers "ruok" with "imok" (an open port alone
        comes before it serves)."""
        if self.proc.poll() is not None:
            raise RuntimeError(f"zookeeper exited with {self.proc.returncode}")
        with socket.create_connection(("127.0.0.1", self.port), timeout=2) as sock:
            sock.sendall(b"ruok")
            return sock.recv(16) == b"imok"

    def stop(self):
        if self.proc is None or self.proc.poll() is not None:
            return
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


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
        self.proc = None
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
        self.run()

    def run(self):
        self.proc = subprocess.Popen(["/usr/sbin/clickhouse-server", f"--config-file={self.dir}/config.xml"],
                                     cwd=self.dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: self.answers("SELECT 1") == "1", START_TIMEOUT, f"clickhouse {self.name}")

    def answers(self, sql):
        if self.proc.poll() is not None:
            raise RuntimeError(f"clickhouse {self.name} exited with {self.proc.returncode}")
        return self.query(sql, database="default")

    def query(self, sql, database=DATABASE):
        url = f"http://127.0.0.1:{self.http}/?" + urllib.parse.urlencode({"database": database})
        req = urllib.request.Request(url, data=sql.encode(), method="POST")
        with urllib.request.urlopen(req, timeout=60) as resp:
            return resp.read().decode().strip()

    def count(self, table, where="1"):
        return int(self.query(f"SELECT count() FROM {table} WHERE {where}"))

    def load_schema(self, cluster):
        subprocess.run(["/usr/bin/python3", LOADER, "--database", DATABASE, "--url", f"http://127.0.0.1:{self.http}/"]
                       + (["--cluster"] if cluster else []), check=True, capture_output=True, timeout=300)

    def restart(self):
        self.stop()
        self.run()

    def stop(self):
        if self.proc is None or self.proc.poll() is not None:
            return
        self.proc.terminate()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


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
        # Each cleanup is registered as soon as its service exists: when the
        # set-up fails half way, unittest runs them and nothing is left behind.
        cls.dir = tempfile.mkdtemp(prefix="tovira-chcluster-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, ignore_errors=True)
        cls.zookeeper = ZooKeeper(cls.dir)
        cls.addClassCleanup(cls.zookeeper.stop)
        cls.zookeeper.start()
        cls.nodes = [Node(cls.dir, name) for name in ("s1a", "s1b", "s2a")]
        for node in cls.nodes:
            cls.addClassCleanup(node.stop)
        s1a, s1b, s2a = cls.nodes
        config = cluster_config([[s1a, s1b], [s2a]], cls.zookeeper.port)
        for node, shard in ((s1a, 1), (s1b, 1), (s2a, 2)):
            node.start(config, shard)
        # A real request through each node's ZooKeeper session before the
        # first replicated table.
        for node in cls.nodes:
            wait_until(lambda: node.answers("SELECT count() FROM system.zookeeper WHERE path = '/'") != "",
                       START_TIMEOUT, f"zookeeper from {node.name}")
        for node in cls.nodes:
            node.load_schema(cluster=True)

    def test_columns_match_the_single_node_schema(self):
        single = Node(self.dir, "single")
        self.addCleanup(single.stop)
        single.start(b"<yandex/>", 0)
        single.load_schema(cluster=False)
        tables = "SELECT name FROM system.tables WHERE database = currentDatabase() AND engine = '{}' ORDER BY name"
        names = single.query(tables.format("MergeTree")).split()
        self.assertEqual(len(names), 10)
        self.assertEqual(names, self.nodes[0].query(tables.format("Distributed")).split())
        for name in names:
            columns = f"SELECT name, type FROM system.columns WHERE database = currentDatabase() AND table = '{name}'"
            with self.subTest(table=name):
                self.assertEqual(single.query(columns), self.nodes[0].query(columns))

    def send_rows(self, server, publisher, count):
        keys = ["adunit_id", "provider_id", "adsource_id", "tagtempid", "tagid", "pro_src_id"]
        for _ in range(count):
            query = f"req_id={uuid.uuid4()}&publisher_id={publisher}&" + "&".join(f"{k}={uuid.uuid4()}" for k in keys)
            self.assertEqual(server.get(signed_target(f"/Ad_Request?{query}&req_count=1"))[0], 200)

    def test_server_rows_read_back_through_the_distributed_table_also_after_a_node_restart(self):
        s1a, s1b, s2a = self.nodes
        settings = {"redis_host": "127.0.0.1", "redis_port": os.environ["redis_port"],
                    "click_host": "127.0.0.1", "click_port": str(s1a.tcp), "clickDb_name": DATABASE,
                    "click_user": "default", "click_pass": ""}
        server = Server(settings=settings).start()
        self.addCleanup(server.stop)
        publisher = str(uuid.uuid4())
        where = f"publisher_id = toUUID('{publisher}')"
        local = "tv_requests_stats_local"

        def all_read(sent):
            # Every node reads all the rows, whichever shard holds them.
            for node in self.nodes:
                wait_until(lambda: node.count("tv_requests_stats", where) == sent, 60, f"{sent} rows on {node.name}")

        self.send_rows(server, publisher, 24)
        all_read(24)
        # Shard 2's only server restarts: its tables attach again in their
        # database, and what shard 1 forwards meanwhile waits on disk.
        s2a.restart()
        self.send_rows(server, publisher, 24)
        all_read(48)
        # Each shard holds its part, and both replicas of shard 1 the same
        # rows (an insert reaches one of them).
        wait_until(lambda: s1a.count(local, where) == s1b.count(local, where), 60, "replication")
        shard1, shard2 = s1a.count(local, where), s2a.count(local, where)
        self.assertEqual((shard1 + shard2, s1b.count(local, where)), (48, shard1))
        self.assertGreater(shard1, 0)
        self.assertGreater(shard2, 0)


if __name__ == "__main__":
    unittest.main()
