"""A reader of the demo publisher page in headless Chromium: the direct
banner shows at its size, and its impression, viewable impression and click
arrive in ClickHouse as rows of that request."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))

from harness import demo_redis, Server, clickhouse_query, free_port, have_services, services_settings  # noqa: E402

FRONT_PAGE_TAG = "a7f3c9e1-4b2d-4c8e-9f1a-3d5e7b9c1f2a"
FRONT_PAGE_UNIT = "0e1f2a3b-4c5d-4e6f-8a7b-9c0d1e2f3a4b"
HOUSE_BANNER = "a0000009-0b1c-4d2e-8f3a-4b5c6d7e8f90"
PUBLISHER = "5f2c1a3e-8d4b-4c6f-9a1e-2b3c4d5e6f70"
LANDING = "https://www.hanbit-media.example/plus?utm_source=tovira&utm_medium=house"


def can_run():
    return (have_services() and shutil.which("node") and os.path.exists("/usr/bin/chromium")
            and os.path.isdir(os.path.join(HERE, "node_modules", "playwright-core")))


def wait_rows(sql, timeout=20):
    """The rows of `sql` once there are any (the server stores in batches)."""
    deadline = time.time() + timeout
    rows = clickhouse_query(sql)
    while not rows and time.time() < deadline:
        time.sleep(0.25)
        rows = clickhouse_query(sql)
    return rows


@unittest.skipUnless(can_run(), "needs node, Chromium, playwright-core (scripts/setup.sh) and the test services")
class DemoPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Each part is stopped even when a later one fails to start.
        cls.redis = demo_redis()
        cls.addClassCleanup(cls.redis.stop)
        cls.site_port, cls.cdn_port = free_port(), free_port()
        cdn = f"127.0.0.1:{cls.cdn_port}"
        settings = services_settings()
        settings.update({"redis_host": "127.0.0.1", "redis_port": str(cls.redis.port),
                         "webpath_protocol": "https://",
                         "webpath_images": f"{cdn}/creatives/images", "webpath_image": f"{cdn}/creatives/html5",
                         "script_viewability": f"https://{cdn}/lib/viewability.js"})
        cls.server = Server(settings=settings)
        with open(os.path.join(cls.server.dir, "configuration.env"), "a") as f:
            f.write(f"webpath_delivery=127.0.0.1:{cls.server.port}\n")
            f.write(f"file_commonpath=https://127.0.0.1:{cls.server.port}/\n")
        cls.addClassCleanup(cls.server.stop)
        cls.server.start()
        cls.site_dir = tempfile.mkdtemp(prefix="tovira-site-")
        cls.addClassCleanup(shutil.rmtree, cls.site_dir, ignore_errors=True)
        cls.site = subprocess.Popen(
            [os.path.join(ROOT, "scripts", "demo_site.sh"), cls.site_dir, f"https://127.0.0.1:{cls.server.port}/",
             FRONT_PAGE_TAG, cls.server.cert, cls.server.key, str(cls.site_port), str(cls.cdn_port)],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        cls.addClassCleanup(cls.stop_site)
        cls.wait_listening(cls.site_port)
        cls.wait_listening(cls.cdn_port)

    @classmethod
    def wait_listening(cls, port):
        deadline = time.time() + 10
        while time.time() < deadline:
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", port)) == 0:
                    return
            time.sleep(0.05)
        raise RuntimeError(f"the demo site did not start: {cls.site.stderr.read1().decode()}")

    @classmethod
    def stop_site(cls):
        cls.site.terminate()
        cls.site.wait(timeout=10)

    def visit(self, *mode):
        out = subprocess.run(
            ["node", os.path.join(HERE, "visit_demo.mjs"), f"https://127.0.0.1:{self.site_port}/index.html", *mode],
            check=True, capture_output=True, text=True, timeout=180).stdout
        seen = json.loads(out)
        self.assertNotIn("failure", seen, json.dumps(seen, indent=1))
        return seen

    def test_reader_sees_the_banner_and_its_events_are_stored(self):
        seen = self.visit()
        ad = seen["ad"]
        self.assertEqual(seen["errors"], [])

        # The house banner at the template's 300x250, from the static origin.
        self.assertEqual(ad["src"], f"https://127.0.0.1:{self.cdn_port}/creatives/images/hanbit_plus_300x250.svg")
        self.assertEqual((ad["width"], ad["height"]), (300, 250))
        self.assertEqual((ad["naturalWidth"], ad["naturalHeight"]), (300, 250))
        self.assertTrue(ad["visible"])
        self.assertTrue(ad["belowTheFold"], "the test needs the ad out of view at first")

        impression = urllib.parse.parse_qs(urllib.parse.urlsplit(seen["impression"]["url"]).query)
        request_id = impression["req_id"][0]
        self.assertEqual(uuid.UUID(request_id).version, 4)
        self.assertEqual(impression["adsource_id"], [HOUSE_BANNER])
        self.assertEqual(seen["impression"]["status"], 200)

        # Viewable only once scrolled into view, and only once.
        self.assertEqual(seen["viewableBeforeScroll"], 0)
        viewable = urllib.parse.parse_qs(urllib.parse.urlsplit(seen["viewable"]["url"]).query)
        self.assertEqual(viewable["req_id"], [request_id])
        self.assertEqual(seen["viewableCount"], 1)
        self.assertTrue(any("[OpenAdViewability]" in line for line in seen["console"]), seen["console"])

        # The click opens the landing page through the server's click address.
        navigations = seen["tabNavigations"]
        self.assertEqual(len(navigations), 2, navigations)
        click = urllib.parse.parse_qs(urllib.parse.urlsplit(navigations[0]).query)
        self.assertTrue(navigations[0].startswith(f"https://127.0.0.1:{self.server.port}/Click?"))
        self.assertEqual(click["requestid"], [request_id])
        self.assertEqual(click["url"], [LANDING])
        self.assertEqual(navigations[1], LANDING)
        answer = [c for c in seen["clicks"] if c["navigation"]]
        self.assertEqual([(c["status"], c["location"]) for c in answer], [(302, LANDING)], seen["clicks"])

        # The ad source's and ad unit's trackers fired for each event.
        for tracker in ["https://pixel.adverify.example/imp?c=plus",
                        "https://measure.hanbit-media.example/imp.gif?unit=front",
                        "https://pixel.adverify.example/view?c=plus",
                        "https://pixel.adverify.example/click?c=plus"]:
            self.assertIn(tracker, seen["external"])

        # Every event is a row of this request.
        where = f"WHERE request_id = toUUID('{request_id}')"
        for table, count in [("tv_data_bkt_m", "imp_count"), ("tv_data_bkt_v", "view_count"),
                             ("tv_data_bkt_c", "clk_count")]:
            with self.subTest(table):
                rows = wait_rows(f"SELECT * FROM {table} {where}")
                self.assertEqual(len(rows), 1, rows)
                row = rows[0]
                self.assertEqual(row["adsource_id"], HOUSE_BANNER)
                self.assertEqual(row["adunit_id"], FRONT_PAGE_UNIT)
                self.assertEqual(row["publisher_id"], PUBLISHER)
                self.assertEqual(row[count], 1)
        wins = wait_rows(f"SELECT * FROM tv_win_stats {where}")
        self.assertEqual([w["adsource_id"] for w in wins], [HOUSE_BANNER])

    def test_banner_is_replaced_after_the_refresh_interval(self):
        # The demo template refreshes every 30 s: the page's clock is moved on.
        seen = self.visit("refresh")
        self.assertEqual(seen["errors"], [])
        first = urllib.parse.parse_qs(urllib.parse.urlsplit(seen["impression"]["url"]).query)["req_id"][0]
        second = urllib.parse.parse_qs(urllib.parse.urlsplit(seen["refreshedImpression"]["url"]).query)
        self.assertNotEqual(second["req_id"][0], first)
        self.assertEqual(second["adsource_id"], [HOUSE_BANNER])

        # The refreshed ad lives in a frame of the slot's size under the same
        # element token; the first creative is gone.
        refreshed = seen["refreshed"]
        token = seen["ad"]["boxId"][len("test-ad"):]
        self.assertEqual(refreshed["frameId"], "Autoref_" + token)
        self.assertEqual((refreshed["width"], refreshed["height"]), ("300", "250"))
        self.assertEqual(refreshed["frames"], 1)
        self.assertEqual(refreshed["src"], seen["ad"]["src"])
        self.assertEqual(refreshed["naturalWidth"], 300)
        self.assertEqual(refreshed["oldCreatives"], 0)

        # The refresh asks the server again, marked as a refresh of this slot.
        self.assertEqual(len(seen["adRequests"]), 2, seen["adRequests"])
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(seen["adRequests"][1]).query)
        self.assertEqual((query["tagid"], query["auto"], query["rand"]), ([FRONT_PAGE_TAG], ["yes"], [token]))

        rows = wait_rows(f"SELECT * FROM tv_data_bkt_m WHERE request_id = toUUID('{second['req_id'][0]}')")
        self.assertEqual([r["adsource_id"] for r in rows], [HOUSE_BANNER])


if __name__ == "__main__":
    unittest.main()
