"""The page runtime on a publisher page in headless Chromium, against the
real server: included twice it installs once, and a passback whose own
script throws still fills its slot and leaves the other slot rendering."""

import json
import os
import subprocess
import unittest
import urllib.parse
import uuid

import re

from demo_site import HERE, ROOT, DemoSiteTest, can_run

VIDEO_TAG = "d5b8f3e2-0c4a-4f7b-9e3d-2a1f0e9d8c7b"
BANNER_TAG = "c4a7e2d1-9b3f-4e6a-8d2c-1f0e9d8c7b6a"
RUNTIME = os.path.join(ROOT, "build", "web", "lib", "tovira-runtime.js")
# The first script throws; the markup and the script after it must stay.
THROWING_PASSBACK = ("<script>throw new Error('broken passback')</script><b class='house-ad'>house ad</b>"
                     "<script>window.passbackRan = (window.passbackRan || 0) + 1;</script>")


@unittest.skipUnless(can_run() and os.path.exists(RUNTIME), "needs Chromium, the services and the web build")
class PageRuntimeTest(DemoSiteTest):
    @classmethod
    def setUpClass(cls):
        cls.start_demo_site()

    def passback_tag(self):
        """A video tag whose ad unit does not exist (so it answers its
        passback) with a throwing passback script and one retry."""
        tag, template = str(uuid.uuid4()), str(uuid.uuid4())
        record = self.redis.hgetall(f"Tag_{VIDEO_TAG}")
        settings = json.loads(self.redis.hgetall(f"tag_temp_{record['template_id']}")["settings"])
        settings.update(vastRetry=1, Passback={"url": THROWING_PASSBACK, "linkOrTag": "tag"})
        temp = self.redis.hgetall(f"tag_temp_{record['template_id']}")
        temp.update(template_id=template, settings=json.dumps(settings))
        self.redis.hset(f"tag_temp_{template}", temp)
        record.update(tag_id=tag, template_id=template, video_adunit_id=str(uuid.uuid4()))
        self.redis.hset(f"Tag_{tag}", record)
        return tag

    def runtime_page(self, name, tag, runtime_copies=1, head=""):
        """Writes the demo site's page `name`: `head`, the runtime, then a
        slot of `tag` (the passback) and one of the banner tag. Its address."""
        status, _, body = self.server.get(f"/AdAsync?tagid={tag}&loc=https%3A%2F%2Fpub.example%2F")
        self.assertEqual(status, 200)
        path = re.search(r"/rt/[0-9a-f]+/tovira-runtime\.js", body.decode()).group(0)
        server = f"https://127.0.0.1:{self.server.port}"
        page = f"https://127.0.0.1:{self.site_port}/{name}"
        slot = lambda t: (f"<script src='{server}/AdAsync?tagid={t}&loc={urllib.parse.quote(page, safe='')}'>"  # noqa: E731
                          "</script>")
        with open(os.path.join(self.site_dir, "site", name), "w") as f:
            f.write(f"<!doctype html><html><head>{head}" + f"<script src='{server}{path}'></script>" * runtime_copies +
                    f"</head><body><div id='slot-passback'>{slot(tag)}</div>"
                    f"<div id='slot-banner'>{slot(BANNER_TAG)}</div></body></html>")
        return page

    def test_runtime_installs_once_and_a_throwing_passback_leaves_the_page_working(self):
        tag = self.passback_tag()
        page = self.runtime_page("runtime.html", tag, runtime_copies=2)
        run = subprocess.run(["node", os.path.join(HERE, "visit_runtime.mjs"), page],
                             capture_output=True, text=True, timeout=180)
        self.assertEqual(run.returncode, 0, run.stderr)
        seen = json.loads(run.stdout)
        self.assertNotIn("failure", seen, json.dumps(seen, indent=1))
        state = seen["state"]
        self.assertEqual(state["version"], 1)
        self.assertIn("passback", state["slots"])
        # The retry's answer replaced the first one and kept its markup around
        # the throwing script; the banner slot rendered its ad.
        self.assertEqual(state["houseAds"], 1)
        self.assertIn("/Impression?", state["bannerBeacon"])
        self.assertEqual(seen["impressions"], [200])
        # One retry (the template's count), asked once although the runtime
        # was loaded three times (twice by the page, once by the answer).
        retries = [u for u in seen["adRequests"] if f"tagid={tag}" in u and "Is_vastretry=yes" in u]
        self.assertEqual(len(retries), 1, seen["adRequests"])
        self.assertEqual(state["passbackRan"], 2)
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(retries[0]).query)
        self.assertEqual(query["DFP_Delivery"], ["false"])
        # The throwing script is reported by the runtime once, for the
        # inserted answer (the first answer's throw is the browser's own).
        self.assertEqual(len([c for c in seen["console"] if "Tovira: a script of the ad failed" in c]), 1,
                         seen["console"])


if __name__ == "__main__":
    unittest.main()
