"""No answered event lost: every row goes to the local log before its answer,
and reaches ClickHouse once it can take it, across ClickHouse stopping,
hanging or being killed, a SIGKILL of the server under load, a torn log
segment, a log past its size bound and a log directory that cannot be
written. Each case counts the rows stored against the events answered."""

import glob
import os
import re
import shutil
import signal
import tempfile
import threading
import time
import unittest
import uuid

from harness import Server, demo_redis, signed_target
from test_restarts import AD_HEADERS, OwnClickhouse, track, uncapped_banner_tag, wait_until

TABLES = ("tv_requests_stats", "tv_response_stats", "tv_win_stats", "tv_data_bkt_c", "tv_data_bkt_v",
          "tv_data_bkt_m", "tv_data_bkt_event", "tv_track_ad_requests", "tv_rtb_requests", "tv_rtb_responses")


def query(clickhouse, sql):
    return clickhouse.query(sql)


def repeats_printed(server):
    """Rows the server sent again after an insert whose answer it lost."""
    return sum(int(n) for n in re.findall(r"(\d+) rows of \S+ were in flight", server.read_stdout()))


def records_end(path):
    """Where the records of a segment file end: its files are written full of
    zeros before use, and the first zero length ends the records."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 8  # the file header
    while pos + 8 <= len(data):
        length = int.from_bytes(data[pos:pos + 4], "little")
        if length == 0:
            break
        pos += 8 + length
    return min(pos, len(data))


def table_counts(clickhouse):
    sql = " UNION ALL ".join(f"SELECT '{t}', count() FROM {t}" for t in TABLES)
    counts = dict.fromkeys(TABLES, 0)
    for line in query(clickhouse, sql).splitlines():
        name, count = line.split("\t")
        counts[name] = int(count)
    return counts


def repeated_ids(clickhouse, ids):
    listed = ",".join(f"toUUID('{i}')" for i in ids)
    sql = (f"SELECT count() FROM (SELECT request_id FROM tv_requests_stats WHERE request_id IN ({listed}) "
           "GROUP BY request_id HAVING count() > 1)")
    return int(query(clickhouse, sql).strip())


def settled(read, timeout=30, quiet=1.5):
    """The value of `read()` once it has stopped changing for `quiet` seconds."""
    deadline = time.time() + timeout
    value, since = read(), time.time()
    while time.time() < deadline:
        time.sleep(0.2)
        now = read()
        if now != value:
            value, since = now, time.time()
        elif time.time() - since >= quiet:
            break
    return value


class SpoolTest(unittest.TestCase):
    def setUp(self):
        self.clickhouse = OwnClickhouse()
        self.redis = demo_redis()
        self.ad_target = uncapped_banner_tag(self.redis)
        self.spool_dir = tempfile.mkdtemp(prefix="tovira-spool-")
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.stop()
        self.clickhouse.close()
        self.redis.stop()
        shutil.rmtree(self.spool_dir, ignore_errors=True)

    def start_server(self, **settings):
        env = self.clickhouse.env
        config = {"click_host": "127.0.0.1", "click_port": env["click_port"], "clickDb_name": env["clickDb_name"],
                  "click_user": env["click_user"], "click_pass": "", "click_connect_timeout_ms": "500",
                  "click_timeout_ms": "1000", "click_reconnect_max_ms": "300", "redis_host": "127.0.0.1",
                  "redis_port": str(self.redis.port), "spool_dir": self.spool_dir}
        config.update(settings)
        server = Server(settings=config).start()
        self.servers.append(server)
        return server

    def ask_ads(self, server, count):
        statuses = [server.get(self.ad_target, headers=AD_HEADERS)[0] for _ in range(count)]
        self.assertEqual([s for s in statuses if s != 200], [])

    def rows_of_ads(self, server, count):
        """The rows per table that `count` ad requests store, measured with
        ClickHouse up."""
        before = settled(lambda: table_counts(self.clickhouse))
        self.ask_ads(server, count)
        after = settled(lambda: table_counts(self.clickhouse))
        return {t: after[t] - before[t] for t in TABLES}

    def outage(self, server, tracked, ads):
        """Stops ClickHouse, sends the tracked ids and the ad requests, and
        returns the table counts from before."""
        before = settled(lambda: table_counts(self.clickhouse))
        self.clickhouse.stop()
        self.assertEqual(set(track(server, tracked)), {200})
        self.ask_ads(server, ads)
        return before

    def assert_all_arrive_once(self, before, tracked, ad_rows):
        expected = dict(before)
        for t in TABLES:
            expected[t] += ad_rows[t]
        expected["tv_requests_stats"] += len(tracked)
        self.assertTrue(wait_until(lambda: table_counts(self.clickhouse) == expected, 30),
                        f"{table_counts(self.clickhouse)} != {expected}")
        time.sleep(1.5)  # nothing arrives twice later either
        self.assertEqual(table_counts(self.clickhouse), expected)
        self.assertEqual(repeated_ids(self.clickhouse, tracked), 0)

    def test_outage_rows_arrive_exactly_once(self):
        server = self.start_server()
        ad_rows = self.rows_of_ads(server, 5)
        self.assertGreater(sum(ad_rows.values()), 0)
        tracked = [str(uuid.uuid4()) for _ in range(40)]
        before = self.outage(server, tracked, 5)
        self.clickhouse.start()
        self.assert_all_arrive_once(before, tracked, ad_rows)
        self.assertTrue(wait_until(lambda: glob.glob(os.path.join(self.spool_dir, "*.seg")) == [], 10))
        self.assertIsNone(server.proc.poll())

    def test_clickhouse_killed_half_a_second_after_the_answers(self):
        server = self.start_server()
        tracked = [str(uuid.uuid4()) for _ in range(200)]
        self.assertEqual(set(track(server, tracked)), {200})
        time.sleep(0.5)
        self.clickhouse.kill()
        self.clickhouse.start()
        # Inserts ClickHouse confirmed survive its death; the rest waited in
        # the log. An insert cut short by the kill is sent again, counted.
        self.assertTrue(wait_until(lambda: self.clickhouse.count(tracked, distinct=True) == len(tracked), 30),
                        f"{self.clickhouse.count(tracked, distinct=True)} of {len(tracked)} answered rows stored")
        time.sleep(1.5)
        self.assertLessEqual(self.clickhouse.count(tracked) - len(tracked), repeats_printed(server))
        self.assertIsNone(server.proc.poll())

    def test_server_killed_under_load_keeps_every_answered_row(self):
        server = self.start_server()
        answered, sent, running = [], [], [True]

        def load():
            while running[0]:
                rid = str(uuid.uuid4())
                sent.append(rid)
                try:
                    if track(server, [rid]) == [200]:
                        answered.append(rid)
                except OSError:
                    pass  # cut off by the kill: not answered

        workers = [threading.Thread(target=load) for _ in range(4)]
        for t in workers:
            t.start()
        self.assertTrue(wait_until(lambda: len(answered) >= 300, 60))
        server.proc.send_signal(signal.SIGKILL)
        server.proc.wait()
        running[0] = False
        for t in workers:
            t.join()
        restarted = self.start_server()
        self.assertTrue(wait_until(lambda: self.clickhouse.count(answered, distinct=True) == len(answered), 30),
                        f"{self.clickhouse.count(answered, distinct=True)} of {len(answered)} answered rows stored")
        time.sleep(1.5)
        # Nothing but what was sent, and a repeat only where one was printed.
        self.assertLessEqual(self.clickhouse.count(sent) - self.clickhouse.count(sent, distinct=True),
                             repeats_printed(restarted))
        self.assertLessEqual(self.clickhouse.count(sent, distinct=True), len(sent))

    def test_rows_survive_sigkill_while_clickhouse_is_down(self):
        server = self.start_server()
        ad_rows = self.rows_of_ads(server, 5)
        tracked = [str(uuid.uuid4()) for _ in range(40)]
        before = self.outage(server, tracked, 5)
        time.sleep(0.5)  # several spool_sync_ms periods
        server.proc.send_signal(signal.SIGKILL)
        server.proc.wait()
        self.clickhouse.start()
        restarted = self.start_server()
        self.assert_all_arrive_once(before, tracked, ad_rows)
        self.assertIsNone(restarted.proc.poll())

    def test_torn_segment_keeps_the_rows_before_the_tear(self):
        server = self.start_server()
        tracked = [str(uuid.uuid4()) for _ in range(20)]
        self.outage(server, tracked, 0)
        time.sleep(0.5)
        server.proc.send_signal(signal.SIGKILL)
        server.proc.wait()
        segments = sorted(glob.glob(os.path.join(self.spool_dir, "*.seg")))
        self.assertTrue(segments)
        # The last record reached the disk only in part.
        end = records_end(segments[-1])
        with open(segments[-1], "r+b") as f:
            f.seek(end - 5)
            f.write(bytes(5))
        self.clickhouse.start()
        restarted = self.start_server()
        # One row per record while the store is down: the tear costs the last row only.
        self.assertTrue(wait_until(lambda: self.clickhouse.count(tracked[:-1]) == len(tracked) - 1, 30))
        self.assertEqual(self.clickhouse.count(tracked[-1:]), 0)
        self.assertTrue(wait_until(lambda: "torn last record" in restarted.read_stdout(), 5))
        probe = [str(uuid.uuid4())]
        self.assertEqual(track(restarted, probe), [200])
        self.assertTrue(wait_until(lambda: self.clickhouse.count(probe) == 1, 10))

    def test_full_spool_drops_the_oldest_rows_and_delivery_goes_on(self):
        server = self.start_server(spool_max_bytes="20000")
        tracked = [str(uuid.uuid4()) for _ in range(300)]
        self.outage(server, tracked, 0)
        server.stdout_with("dropped the oldest segment")
        # Answered rows reach the spool with its next group writes, which
        # may drop further segments: the count is read once it stops growing.
        drops = lambda: re.findall(r"dropped the oldest segment \S+ with (\d+) rows?", server.read_stdout())
        seen = drops()
        while True:
            time.sleep(1.0)
            now = drops()
            if now == seen:
                break
            seen = now
        dropped = [int(n) for n in seen]
        self.assertTrue(dropped, server.read_stdout()[-2000:])
        spool_bytes = sum(records_end(p) for p in glob.glob(os.path.join(self.spool_dir, "*.seg")))
        self.assertLessEqual(spool_bytes, 20000)
        self.clickhouse.start()
        kept = len(tracked) - sum(dropped)
        self.assertTrue(wait_until(lambda: self.clickhouse.count(tracked) == kept, 30),
                        f"{self.clickhouse.count(tracked)} != {kept}")
        # The newest rows are the ones kept.
        self.assertEqual(self.clickhouse.count(tracked[-kept:]), kept)
        self.assertIsNone(server.proc.poll())

    def test_a_table_answering_errors_does_not_hold_up_the_others(self):
        server = self.start_server()
        requests, responses = ([str(uuid.uuid4()) for _ in range(10)] for _ in range(2))
        self.clickhouse.stop()
        self.assertEqual(set(track(server, requests)), {200})
        self.assertEqual({server.get(signed_target(f"/Ad_Response?req_id={i}&res_count=1"))[0] for i in responses}, {200})
        time.sleep(0.5)
        server.proc.send_signal(signal.SIGKILL)
        server.proc.wait()
        self.clickhouse.start()
        create = query(self.clickhouse, "SHOW CREATE TABLE tv_requests_stats FORMAT TSVRaw").strip()
        query(self.clickhouse, "DROP TABLE tv_requests_stats")
        restarted = self.start_server()

        def responses_stored():
            listed = ",".join(f"toUUID('{i}')" for i in responses)
            return int(query(self.clickhouse,
                             f"SELECT count() FROM tv_response_stats WHERE request_id IN ({listed})").strip())

        self.assertTrue(wait_until(lambda: responses_stored() == len(responses), 30))
        self.assertTrue(wait_until(lambda: "insert into tv_requests_stats failed, its rows are kept for a later "
                                           "retry" in restarted.read_stdout(), 10))
        query(self.clickhouse, create)
        self.assertTrue(wait_until(lambda: self.clickhouse.count(requests) == len(requests), 40))
        self.assertEqual(responses_stored(), len(responses))
        self.assertEqual(repeated_ids(self.clickhouse, requests), 0)

    def test_a_hanging_clickhouse_holds_up_neither_answers_nor_the_stop(self):
        server = self.start_server(click_timeout_ms="60000", shutdown_drain_ms="500")
        self.assertEqual(track(server, [str(uuid.uuid4())]), [200])
        with open(self.clickhouse.pid_file) as f:
            clickhouse_pid = int(f.read().strip())
        os.kill(clickhouse_pid, signal.SIGSTOP)  # inserts hang
        try:
            tracked = [str(uuid.uuid4()) for _ in range(10)]
            started = time.time()
            self.assertEqual(set(track(server, tracked)), {200})
            self.assertLess(time.time() - started, 10)
            time.sleep(1.5)  # the shipper's insert is in flight, hanging
            server.proc.terminate()
            self.assertEqual(server.proc.wait(timeout=20), 0)
        finally:
            os.kill(clickhouse_pid, signal.SIGCONT)
        restarted = self.start_server()
        self.assertTrue(wait_until(lambda: self.clickhouse.count(tracked, distinct=True) == len(tracked), 30))
        time.sleep(1.5)
        # The insert cut short by the stop may have reached ClickHouse too:
        # such rows are counted as they are sent again.
        self.assertLessEqual(self.clickhouse.count(tracked) - len(tracked), repeats_printed(restarted))

    def test_unwritable_spool_directory_prints_errors_and_delivery_goes_on(self):
        # An unwritable directory at start stops the server (the start-up
        # check); one that becomes unwritable later costs rows, not service.
        spool = os.path.join(self.spool_dir, "spool")
        server = self.start_server(spool_dir=spool)
        shutil.rmtree(spool)
        with open(spool, "w") as f:
            f.write("x")
        tracked = [str(uuid.uuid4()) for _ in range(20)]
        self.outage(server, tracked, 3)
        self.assertTrue(wait_until(lambda: "spool: cannot create" in server.read_stdout(), 5))
        # A node that cannot keep what it answers says so to its balancer.
        self.assertIn("not ready: event log not writable", server.admin_get("/readyz"))
        self.clickhouse.start()
        probe = []

        def stored_again():
            probe.append(str(uuid.uuid4()))
            track(server, probe[-1:])
            return self.clickhouse.count(probe[-1:]) == 1

        self.assertTrue(wait_until(stored_again, 20))
        self.assertIsNone(server.proc.poll())


if __name__ == "__main__":
    unittest.main()
