"""The demo publisher site served as in scripts/run-local.sh, for browser
tests: a private Redis with the demo catalogue, the server, and nginx
serving the demo page and the static files on two more HTTPS origins."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))

from harness import demo_redis, Server, clickhouse_query, free_port, have_services, services_settings  # noqa: E402

FRONT_PAGE_TAG = "a7f3c9e1-4b2d-4c8e-9f1a-3d5e7b9c1f2a"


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


def wait_listening(port, what):
    deadline = time.time() + 10
    while time.time() < deadline:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise RuntimeError(f"{what} did not start on port {port}")


class DemoSiteTest(unittest.TestCase):
    """Starts the demo site once per class; `extra_settings` go to the
    server's configuration."""

    @classmethod
    def start_demo_site(cls, extra_settings=None, *, trust_own_certificate=False):
        """`extra_settings` is a dict, or a function of the static origin's
        "host:port" that returns one. With `trust_own_certificate`, the
        server's outgoing calls trust its own certificate (a win notice sent
        to its own address)."""
        # Each part is stopped even when a later one fails to start.
        cls.redis = demo_redis()
        cls.addClassCleanup(cls.redis.stop)
        cls.site_port, cls.cdn_port = free_port(), free_port()
        cdn = f"127.0.0.1:{cls.cdn_port}"
        settings = services_settings()
        settings.update({"redis_host": "127.0.0.1", "redis_port": str(cls.redis.port),
                         "webpath_protocol": "https://",
                         "webpath_images": f"{cdn}/creatives/images", "webpath_image": f"{cdn}/creatives/html5",
                         "script_viewability": f"https://{cdn}/lib/viewability.js",
                         # The demo site's pages call with the visitor's cookies.
                         "cors_allowed_origins": f"https://127.0.0.1:{cls.site_port}"})
        settings.update((extra_settings(cdn) if callable(extra_settings) else extra_settings) or {})
        cls.server = Server(settings=settings)
        with open(os.path.join(cls.server.dir, "configuration.env"), "a") as f:
            f.write(f"webpath_delivery=127.0.0.1:{cls.server.port}\n")
            f.write(f"file_commonpath=https://127.0.0.1:{cls.server.port}/\n")
            if trust_own_certificate:
                f.write(f"ssp_ca_file={cls.server.cert}\n")
        cls.addClassCleanup(cls.server.stop)
        cls.server.start()
        cls.site_dir = tempfile.mkdtemp(prefix="tovira-site-")
        cls.addClassCleanup(shutil.rmtree, cls.site_dir, ignore_errors=True)
        cls.site = subprocess.Popen(
            [os.path.join(ROOT, "scripts", "demo_site.sh"), cls.site_dir, f"https://127.0.0.1:{cls.server.port}/",
             FRONT_PAGE_TAG, cls.server.cert, cls.server.key, str(cls.site_port), str(cls.cdn_port)],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        cls.addClassCleanup(cls.stop_site)
        for port in (cls.site_port, cls.cdn_port):
            try:
                wait_listening(port, "the demo site")
            except RuntimeError as error:
                raise RuntimeError(f"{error}: {cls.site.stderr.read1().decode()}")

    @classmethod
    def start_video_site(cls):
        """The demo site with the web player bundle and the demo clip built,
        the player, loader and jQuery served by the static origin."""
        subprocess.run(["bash", os.path.join(ROOT, "scripts", "build_web.sh")], check=True)
        cls.start_demo_site(lambda cdn: {"player_path": f"https://{cdn}/player", "library_path": f"https://{cdn}/lib",
                                         "script_jquery": f"https://{cdn}/lib/jquery.min.js"},
                            trust_own_certificate=True)

    @classmethod
    def start_demo_bidder(cls, prices):
        """Starts the demo Prebid bidder (deploy/demo/demo_bidder.py) over
        the server's certificate, bidding `prices` (bid parameter "tag_id" to
        US dollars; any other tag gets no bid); its base address."""
        port = free_port()
        bidder = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "deploy", "demo", "demo_bidder.py"), str(port), cls.server.cert,
             cls.server.key, json.dumps(prices)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.addClassCleanup(bidder.wait, 10)
        cls.addClassCleanup(bidder.terminate)
        wait_listening(port, "the demo bidder")
        return f"https://127.0.0.1:{port}/"

    @classmethod
    def stop_site(cls):
        cls.site.terminate()
        cls.site.wait(timeout=10)

    def visit(self, script, *mode):
        """Runs the node `script` over the demo page and returns what it saw."""
        run = subprocess.run(
            ["node", os.path.join(HERE, script), f"https://127.0.0.1:{self.site_port}/index.html", *mode],
            capture_output=True, text=True, timeout=180)
        self.assertEqual(run.returncode, 0, run.stderr)
        seen = json.loads(run.stdout)
        self.assertNotIn("failure", seen, json.dumps(seen, indent=1))
        return seen
