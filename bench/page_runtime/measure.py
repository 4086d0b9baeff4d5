"""Starts the demo site (server, Redis with the demo catalogue, nginx) and
measures the page runtime's size and the banner tag in Chromium; prints the
figures. Run by bench/page_runtime/run.sh."""

import gzip
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "browser"))

from demo_site import DemoSiteTest  # noqa: E402

BUDGET = 15 * 1024
BANNER_TAG = "c4a7e2d1-9b3f-4e6a-8d2c-1f0e9d8c7b6a"


def gzipped(path):
    with open(path, "rb") as f:
        return len(gzip.compress(f.read(), 9))


class Site(DemoSiteTest):
    def runTest(self):
        pass


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    sizes = {name: gzipped(os.path.join(ROOT, "build", "web", path)) for name, path in (
        ("runtime", "lib/tovira-runtime.js"), ("Prebid.js loader", "lib/Tovira.js"),
        ("player", "player/tovira-player.js"))}
    for name, size in sizes.items():
        print(f"{name:18} {size / 1024:8.1f} KB gzipped")
    Site.start_demo_site()
    try:
        server = f"https://127.0.0.1:{Site.server.port}"
        site = f"https://127.0.0.1:{Site.site_port}"
        tag_page = f"{site}/bench_tag.html"
        # The delivered banner's own markup, as a static page: the reference.
        status, _, body = Site.server.get(f"/AdAsync?tagid={BANNER_TAG}&loc=https%3A%2F%2Fbench.example%2F&auto=yes")
        assert status == 200, status
        with open(os.path.join(Site.site_dir, "site", "bench_tag.html"), "w") as f:
            f.write(f"<!doctype html><html><body><div id='slot'><script src='{server}/AdAsync?tagid={BANNER_TAG}"
                    f"&loc={site}%2Fbench_tag.html'></script></div></body></html>")
        with open(os.path.join(Site.site_dir, "site", "bench_static.html"), "w") as f:
            f.write("<!doctype html><html><body><div id='slot'>" + body.decode() + "</div></body></html>")
        run = subprocess.run(["node", os.path.join(HERE, "visit.mjs"), tag_page, f"{site}/bench_static.html",
                              str(rounds)], capture_output=True, text=True, timeout=600,
                             cwd=os.path.join(ROOT, "tests", "browser"))
        if run.returncode != 0:
            sys.exit(run.stderr)
        seen = json.loads(run.stdout)
    finally:
        Site.doClassCleanups()
    print(f"banner page fetched Prebid.js or the player: {'yes' if seen['heavy'] else 'no'}")
    print(f"tag to rendered banner  {seen['tag_ms']:8.1f} ms (median of {rounds})")
    print(f"static banner markup    {seen['static_ms']:8.1f} ms")
    print(f"ratio                   {seen['tag_ms'] / seen['static_ms']:8.2f}")
    failed = sizes["runtime"] > BUDGET or seen["heavy"]
    if failed:
        print("over budget")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
