"""An adapter video bid's VAST, with this server's tracking added, in a
standard VAST client: @dailymotion/vast-client in headless Chromium finds the
media file, the click-through and every added impression, viewable
impression, click tracker and tracking event."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
TOOL = os.environ.get("ADAPTER_VAST_TOOL", "")

IMPRESSION = "https://ads.tovira.test/Impression?req_id=r1&adsource_id=s1&loc=https%3A%2F%2Fpub.example%2F"
VIEWABLE = "https://ads.tovira.test/Event_Track?req_id=r1&event=5sView"
CLICK = "https://ads.tovira.test/Click?requestid=r1&adsourceid=s1"
EVENTS = "https://ads.tovira.test/Event_Track?req_id=r1&adsource_id=s1"
# The `event` attributes of this server's tracking, in document order.
OUR_EVENTS = ["start", "firstQuartile", "midpoint", "thirdQuartile", "complete", "spause", "smute", "sfullscreen",
              "sunmute", "screativeView", "sacceptInvitation", "srewind", "rsesume", "sexitFullscreen", "serror",
              "sreplay", "sexpand", "scollapse", "rseplay", "sstop", "sloaded", "sclose", "sprogress", "sskip",
              "scloseLinear", "sbreakStart", "snotUsed", "ascceptInvitationLinear", "sbreakEnd", "sviewable",
              "snotviewable", "sviewundetermined", "sautoplayed"]

MEDIA = "https://cdn.example/clip.mp4"
LANDING = "https://landing.example/"
PARTNER = f"""<?xml version="1.0" encoding="UTF-8"?>
<VAST version="3.0"><Ad id="a1"><InLine>
  <AdSystem>Partner</AdSystem><AdTitle>Clip</AdTitle>
  <Impression><![CDATA[https://partner.example/imp]]></Impression>
  <Creatives><Creative><Linear>
    <Duration>00:00:15</Duration>
    <TrackingEvents><Tracking event="start"><![CDATA[https://partner.example/start]]></Tracking></TrackingEvents>
    <VideoClicks><ClickThrough><![CDATA[{LANDING}]]></ClickThrough></VideoClicks>
    <MediaFiles><MediaFile delivery="progressive" type="video/mp4" width="640" height="360"><![CDATA[{MEDIA}]]></MediaFile></MediaFiles>
  </Linear></Creative></Creatives>
</InLine></Ad></VAST>"""


def can_run():
    return (os.path.exists(TOOL) and shutil.which("node") and os.path.exists("/usr/bin/chromium")
            and os.path.isdir(os.path.join(HERE, "node_modules", "playwright-core"))
            and os.path.isdir(os.path.join(ROOT, "web", "node_modules", "@dailymotion", "vast-client")))


def with_tracking(kind, vast):
    return subprocess.run([TOOL, kind, IMPRESSION, VIEWABLE, CLICK, EVENTS], input=vast, check=True,
                          capture_output=True, text=True).stdout


@unittest.skipUnless(can_run(), "needs the tool build, node, Chromium, playwright-core and web/'s npm packages")
class AdapterVastInClientTest(unittest.TestCase):
    def parse(self, documents):
        with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
            json.dump(documents, f)
            f.flush()
            out = subprocess.run(["node", os.path.join(HERE, "parse_vast.mjs"), f.name], check=True,
                                 capture_output=True, text=True, timeout=120).stdout
        seen = json.loads(out)
        self.assertNotIn("failure", seen, out)
        for name, result in seen["cases"].items():
            self.assertNotIn("failure", result, f"{name}: {result}")
        return seen["cases"]

    def assert_our_events(self, events, partner_start):
        for event in OUR_EVENTS:
            ours = [u for u in events.get(event, []) if u.startswith(EVENTS + "&event=")]
            self.assertEqual(len(ours), 1, (event, events.get(event)))
        self.assertIn(partner_start, events["start"])

    def test_client_finds_media_and_every_added_tracker(self):
        seen = self.parse({"outside": with_tracking("outside", PARTNER), "own": with_tracking("own", PARTNER),
                           "rtb": with_tracking("rtb", PARTNER)})
        for name, found in seen.items():
            with self.subTest(name):
                self.assertEqual(found["ads"], 1)
                self.assertEqual(found["mediaFiles"], [MEDIA])
                self.assertEqual(found["clickThrough"], LANDING)

        outside = seen["outside"]
        self.assertEqual(outside["impressions"], ["https://partner.example/imp", IMPRESSION])
        self.assertEqual(outside["viewable"], [VIEWABLE])
        self.assertEqual(outside["clickTracking"], [CLICK])
        self.assert_our_events(outside["trackingEvents"], "https://partner.example/start")
        self.assertEqual(outside["trackingEvents"]["sprogress"], [EVENTS + "&event=progress"])

        own = seen["own"]
        self.assertEqual(own["impressions"], ["https://partner.example/imp"])
        self.assertEqual(own["viewable"], [VIEWABLE])
        self.assertEqual(own["clickTracking"], [CLICK])

        rtb = seen["rtb"]
        self.assertEqual(rtb["impressions"], ["https://partner.example/imp"])
        self.assertEqual(rtb["clickTracking"], [])
        self.assert_our_events(rtb["trackingEvents"], "https://partner.example/start")


if __name__ == "__main__":
    unittest.main()
