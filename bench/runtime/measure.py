"""Starts the demo site (this server, Redis with the demo catalogue, nginx)
and the server before the page runtime beside it, measures the page
runtime's size and the banner tag of both servers in Chromium, and prints
the figures. Run by bench/runtime/run.sh (TOVIRA_BIN, PRE_BIN)."""

import gzip
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "browser"))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))

import harness  # noqa: E402
from demo_site import DemoSiteTest  # noqa: E402

BUDGET = 15 * 1024
BANNER_TAG = "c4a7e2d1-9b3f-4e6a-8d2c-1f0e9d8c7b6a"
# What only a Prebid or video slot needs.
HEAVY = ("Tovira.js", "tovira-player.js", "tovira-player.css", "prebid/")


def gzipped(path):
    with open(path, "rb") as f:
        return len(gzip.compress(f.read(), 9))


class Site(DemoSiteTest):
    def runTest(self):
        pass


def start_pre_server(binary):
    """The server before the page runtime with this server's settings, on
    its own port and certificate, over the same Redis and ClickHouse."""
    with open(os.path.join(Site.server.dir, "configuration.env")) as f:
        settings = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    pre = harness.Server(write_config=False)
    settings.update({"app_port": f"127.0.0.1:{pre.port}", "key_CertFile": pre.cert, "key_KeyFile": pre.key,
                     "admin_addr": f"127.0.0.1:{harness.free_port()}",
                     "webpath_delivery": f"127.0.0.1:{pre.port}",
                     "file_commonpath": f"https://127.0.0.1:{pre.port}/"})
    with open(os.path.join(pre.dir, "configuration.env"), "w") as f:
        f.writelines(f"{k}={v}\n" for k, v in settings.items())
    current, harness.BIN = harness.BIN, binary
    try:
        pre.start()
    finally:
        harness.BIN = current
    Site.addClassCleanup(pre.stop)
    return pre


def tag_page(name, server_port, site):
    with open(os.path.join(Site.site_dir, "site", name), "w") as f:
        f.write(f"<!doctype html><html><body><div id='slot'><script src='https://127.0.0.1:{server_port}/AdAsync"
                f"?tagid={BANNER_TAG}&loc={site}%2F{name}'></script></div></body></html>")
    return f"{site}/{name}"


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    lib = os.path.join(ROOT, "build", "web")
    sizes = {name: gzipped(os.path.join(lib, path)) for name, path in (
        ("tovira-runtime.js", "lib/tovira-runtime.js"), ("Tovira.js", "lib/Tovira.js"),
        ("tovira-player.js", "player/tovira-player.js"))}
    Site.start_demo_site()
    try:
        pre = start_pre_server(os.environ["PRE_BIN"])
        site = f"https://127.0.0.1:{Site.site_port}"
        pages = {"runtime": tag_page("bench_tag.html", Site.server.port, site),
                 "before": tag_page("bench_tag_before.html", pre.port, site)}
        # The banner's own markup as a static page: the floor.
        status, _, body = Site.server.get(f"/AdAsync?tagid={BANNER_TAG}&loc=https%3A%2F%2Fbench.example%2F&auto=yes")
        assert status == 200, status
        with open(os.path.join(Site.site_dir, "site", "bench_static.html"), "w") as f:
            f.write("<!doctype html><html><body><div id='slot'>" + body.decode() + "</div></body></html>")
        pages["static"] = f"{site}/bench_static.html"
        run = subprocess.run(["node", os.path.join(HERE, "visit.mjs"), str(rounds), json.dumps(pages)],
                             capture_output=True, text=True, timeout=900, cwd=os.path.join(ROOT, "tests", "browser"))
        if run.returncode != 0:
            sys.exit(run.stderr)
        seen = json.loads(run.stdout)
    finally:
        Site.doClassCleanups()

    print("size, gzipped (level 9):")
    for name, size in sizes.items():
        print(f"  {name:20} {size / 1024:8.1f} KB")
    fetched = seen["fetched"]["runtime"]
    heavy = [url for url in fetched if any(part in url for part in HEAVY)]
    print("files the banner page fetched (this server):")
    for url in fetched:
        print(f"  {url}")
    print(f"Prebid.js or the player among them: {'yes' if heavy else 'no'}")
    print("files the same page fetched from the server before the page runtime:")
    for url in seen["fetched"]["before"]:
        print(f"  {url}")
    ms = seen["ms"]
    print(f"tag to rendered banner, median of {rounds} (ms):")
    print(f"  page runtime (this server)   {ms['runtime']:8.1f}")
    print(f"  before the page runtime      {ms['before']:8.1f}")
    print(f"  static markup (nginx)        {ms['static']:8.1f}")
    print(f"ratio to the server before the page runtime  {ms['runtime'] / ms['before']:6.2f}")
    print(f"ratio to static markup                       {ms['runtime'] / ms['static']:6.2f}")
    failed = sizes["tovira-runtime.js"] > BUDGET or bool(heavy)
    if failed:
        print("over budget")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
