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

# The page around the fragment: the runtime's queue records the slots the
# answer hands to it.
PAGE_STUB = """
var window = globalThis; window.location = {href: 'https://www.hanbit-media.example/news/1'};
var slots = [];
window.Tovira = {que: {push: function (c) { slots.push(c); }}};
var written = '';
var document = {write: function (h) { written += h; }};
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
        # The answer writes the fragment into the page; its inline scripts
        # then run in order and hand the slot to the runtime.
        runner = PAGE_STUB + """
eval(require('fs').readFileSync(0, 'utf8'));
var re = /<script>([\\s\\S]*?)<\\/script>/g, m, ran = 0;
while ((m = re.exec(written)) !== null) { (0, eval)(m[1]); ran++; }
process.stdout.write(JSON.stringify({ran: ran, slots: slots, pwned: !!window.pwned, written: written}));
"""
        run = subprocess.run(["node", "-e", runner], input=html, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        page = json.loads(run.stdout)
        self.assertGreater(page["ran"], 0)
        self.assertFalse(page["pwned"])
        self.assertEqual([kind for kind, _ in page["slots"]], ["prebidVideo"])
        config = page["slots"][0][1]
        self.assertIn(f"id='Prebid_{config['suffix']}'", page["written"])
        self.assertIn("https://pixel.verify.example/vstart", config["trackers"])
        entries = config["bids"]["Bidder_Details"]
        self.assertEqual(len(entries), 1)
        entry = entries[0]
        self.assertEqual(entry["bidder"], "tovira")
        # The bidder's settings reach Prebid.js unchanged.
        self.assertEqual(entry["params"]["tag_id"], HOSTILE)
        self.assertIn("Ad_Request", entry["Request_URL"])
        self.assertIn(source_id, entry["Request_URL"])
        # Rates from the server's own rate hash; the page's Prebid.js is ours.
        self.assertEqual(config["rates"]["USD"]["USD"], 1)
        self.assertTrue(config["prebidUrl"].endswith("/tovira-prebid.js"), config["prebidUrl"])

    def test_a_refresh_gets_the_levels_own_bidder_list(self):
        self.prebid_video_level({"tag_id": "t", "server": "https://bidder.example/"})
        status, _, body = self.server.get(
            "/VideoVast?" + urllib.parse.urlencode({"tagid": VIDEO_TAG, "loc": PAGE, "auto": "yes",
                                                    "rand": "abcdef0123", "tagidRand": VIDEO_TAG}),
            headers={"User-Agent": DESKTOP, "Referer": PAGE})
        self.assertEqual(status, 200)
        answer = json.loads(body)
        lists = json.loads(answer["bidder_details"])
        entry = lists[0]["Bidder_Details"][0]
        self.assertEqual(entry["Request_Id"], answer["Request_Id"])
        self.assertIn(answer["Request_Id"], entry["Request_URL"])
        self.assertIn("https://pixel.verify.example/vstart", answer["third_part_trackers"])


if __name__ == "__main__":
    unittest.main()
