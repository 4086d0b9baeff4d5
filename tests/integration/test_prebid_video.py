"""A level of Prebid video sources answers the Prebid video page: the real
server, a private Redis with the demo catalogue, the page's script run in
node with Prebid.js and the player replaced by recorders."""

import json
import subprocess
import unittest
import urllib.parse
import uuid

from harness import demo_redis, Server, have_services, services_settings

VIDEO_TAG = "d5b8f3e2-0c4a-4f7b-9e3d-2a1f0e9d8c7b"
VIDEO_UNIT = "f7d0b5a4-2e6c-4b9d-9a5f-4c3b2a1f0e9d"
DESKTOP = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/120.0.0.0 Safari/537.36")
PAGE = "https://www.hanbit-media.example/news/1"
HOSTILE = "x'\"</script><script>window.pwned=1</script>\u2028\\"

# Prebid.js and the page around the fragment: records the ad units and bids
# the page hands to Prebid.js.
PAGE_STUB = """
var recorded = {units: []};
var window = globalThis; window.location = {href: 'https://www.hanbit-media.example/news/1'};
var elements = {};
var document = {
  getElementById: function (id) { return elements[id] || (elements[id] = {id: id, style: {}, appendChild: function () {},
    setAttribute: function () {}, innerHTML: ''}); },
  createElement: function (t) { return {tagName: t, style: {}, setAttribute: function () {}, appendChild: function () {}}; },
  getElementsByTagName: function () { return [{appendChild: function () {}}]; },
  head: {appendChild: function () {}}, body: {appendChild: function () {}},
  readyState: 'complete', addEventListener: function () {}
};
var localStorage = {getItem: function () { return null; }, setItem: function () {}, removeItem: function () {}};
var XMLHttpRequest = function () { this.open = function () {}; this.send = function () {}; };
var pbjs = {que: {push: function (f) { f(); }}, addAdUnits: function (u) { recorded.units = recorded.units.concat(u); },
  setConfig: function () {}, onEvent: function () {}, requestBids: function () {}, removeAdUnit: function () {},
  getHighestCpmBids: function () { return []; }};
var toVira = {load: function () { return {on: function () {}, dispose: function () {}}; }};
"""


@unittest.skipUnless(have_services(), "needs the test Redis and ClickHouse")
class PrebidVideoLevelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.redis = demo_redis()
        settings = services_settings()
        settings.update({"redis_host": "127.0.0.1", "redis_port": str(cls.redis.port)})
        cls.server = Server(settings=settings).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.redis.stop()

    def prebid_video_level(self, bidder_params):
        """Level 1 of the demo video ad unit becomes one Prebid video source
        with a start tracker of its own."""
        unit = self.redis.hgetall(f"AdUnit_{VIDEO_UNIT}")
        source_id = str(uuid.uuid4())
        self.redis.hset(f"Adsource_{source_id}", {
            "adsourceid": source_id, "name": "Prebid video", "adformat": "Video", "adtype": "V_PBID",
            "env_type": unit["envtype"], "status": "1", "provider": "2c3d4e5f-6a7b-4c8d-8e9f-1a2b3c4d5e6f",
            "publisher": unit["publisher"], "bidprice": "0.5", "owned_by": "0", "capping": "",
            "src_obj": json.dumps({"bidder": "tovira", "params": bidder_params})})
        self.redis.hset(f"Adsource_Tracker_{source_id}", {
            "Source_Id": source_id, "Tracker_Id": str(uuid.uuid4()),
            "Trackers_Data": json.dumps([{"event": "5", "tracker_type": "1",
                                          "tracker_src": "https://pixel.verify.example/vstart"}])})
        self.redis.cli("HSET", f"adunit_adsource_{VIDEO_UNIT}", "priority_1",
                       json.dumps([{"adsourceid": source_id}]))
        # The page is written for outstream video tags only.
        self.redis.cli("HSET", f"Tag_{VIDEO_TAG}", "tag_type", "3")
        return source_id

    def test_the_page_carries_the_bid_entries_and_the_trackers(self):
        source_id = self.prebid_video_level({"tag_id": HOSTILE, "server": "https://bidder.example/"})
        status, _, body = self.server.get(
            "/AdAsync?" + urllib.parse.urlencode({"tagid": VIDEO_TAG, "loc": PAGE}),
            headers={"User-Agent": DESKTOP, "Referer": PAGE})
        self.assertEqual(status, 200)
        html = body.decode()
        self.assertIn("callToviraRenderer", html)
        self.assertIn("https://pixel.verify.example/vstart", html)
        # The answer writes the fragment into the page; its inline scripts
        # then run in order.
        runner = PAGE_STUB + """
var written = '';
document.write = function (h) { written += h; };
eval(require('fs').readFileSync(0, 'utf8'));
var re = /<script>([\\s\\S]*?)<\\/script>/g, m, ran = 0;
while ((m = re.exec(written)) !== null) { (0, eval)(m[1]); ran++; }
process.stdout.write(JSON.stringify({ran: ran, bids: Bids, pwned: !!window.pwned}));
"""
        run = subprocess.run(["node", "-e", runner], input=html, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        page = json.loads(run.stdout)
        self.assertGreater(page["ran"], 0)
        self.assertFalse(page["pwned"])
        entries = page["bids"][0]["Bidder_Details"]
        self.assertEqual(len(entries), 1)
        entry = entries[0]
        self.assertEqual(entry["bidder"], "tovira")
        # The bidder's settings reach Prebid.js unchanged.
        self.assertEqual(entry["params"]["tag_id"], HOSTILE)
        self.assertIn("Ad_Request", entry["Request_URL"])
        self.assertIn(source_id, entry["Request_URL"])

    def test_each_refresh_runs_its_auction_with_its_own_answer(self):
        self.prebid_video_level({"tag_id": "t", "server": "https://bidder.example/"})
        template = self.redis.hgetall(f"Tag_{VIDEO_TAG}")["template_id"]
        kind = self.redis.hgetall(f"tag_temp_{template}")["template_type"]
        self.addCleanup(self.redis.cli, "HSET", f"tag_temp_{template}", "template_type", kind)
        # A template that asks again after the ad (not the in-article kind).
        self.redis.cli("HSET", f"tag_temp_{template}", "template_type", "3")
        status, _, body = self.server.get(
            "/AdAsync?" + urllib.parse.urlencode({"tagid": VIDEO_TAG, "loc": PAGE}),
            headers={"User-Agent": DESKTOP, "Referer": PAGE})
        self.assertEqual(status, 200)
        # Three refreshes, each answered with its own request id and bid entries.
        runner = PAGE_STUB + """
var written = '', answers = 0, auctions = [];
document.write = function (h) { written += h; };
XMLHttpRequest = function () {
  var self = this; this.readyState = 4;
  this.open = function () {};
  this.send = function () {
    answers++;
    self.responseText = JSON.stringify({Request_Id: 'req-' + answers, template_settings: '{}', third_part_trackers: '[]',
      bidder_details: JSON.stringify([{Bidder_Details: [{bidder: 'tovira', Request_URL: 'request-' + answers}]}])});
    self.onreadystatechange();
  };
};
eval(require('fs').readFileSync(0, 'utf8'));
var re = /<script>([\\s\\S]*?)<\\/script>/g, m;
while ((m = re.exec(written)) !== null) { (0, eval)(m[1]); }
var name = Object.keys(globalThis).find(function (k) { return /^RefreshCall/.test(k); });
var auction = Object.keys(globalThis).find(function (k) { return /^tvAuction/.test(k); });
globalThis[auction] = function (units) {
  auctions.push({bids: units[0].bids.map(function (b) { return b.Request_URL; }),
                 id: Bidders_Info['Bidder_Details'][0].Request_Id});
};
for (var n = 0; n < 3; n++) globalThis[name]('""" + VIDEO_TAG + """', 'x', 2 - n);
process.stdout.write(JSON.stringify({name: name, auctions: auctions}));
"""
        run = subprocess.run(["node", "-e", runner], input=body.decode(), capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        page = json.loads(run.stdout)
        self.assertTrue(page["name"], "the page has no refresh")
        self.assertEqual(page["auctions"], [{"bids": [f"request-{n}"], "id": f"req-{n}"} for n in (1, 2, 3)])


if __name__ == "__main__":
    unittest.main()
