"""The bundled web player in headless Chromium against VAST documents and a
short video served from loopback: muted autoplay plays the ad through five
wrappers and reports every event to its addresses; skip works only after the
offset; broken VAST answers raise 'vast.adError' and ping the Error URIs with
the VAST error code."""

import http.server
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
BUNDLE = os.path.join(ROOT, "build", "web", "player")
VIDEO_SECONDS = 6


def can_run():
    return (shutil.which("node") and shutil.which("ffmpeg") and os.path.exists("/usr/bin/chromium")
            and os.path.isdir(os.path.join(HERE, "node_modules", "playwright-core")))


TRACKED = ["start", "firstQuartile", "midpoint", "thirdQuartile", "complete", "pause", "resume",
           "mute", "unmute", "skip"]


def inline_vast(base, media, tag=""):
    """An inline ad; `tag` marks the tracking addresses of one case."""
    t = f"{base}t/{tag}"
    tracking = "".join(f'<Tracking event="{e}"><![CDATA[{t}vast-{e}]]></Tracking>' for e in TRACKED)
    files = "".join(f'<MediaFile delivery="progressive" type="{t}" width="{w}" height="{h}"><![CDATA[{base}media/{f}]]>'
                    f'</MediaFile>' for t, w, h, f in media)
    return (f'<?xml version="1.0" encoding="UTF-8"?><VAST version="3.0"><Ad id="ad"><InLine>'
            f'<AdSystem>test</AdSystem><AdTitle>test</AdTitle>'
            f'<Impression><![CDATA[{t}vast-impression]]></Impression>'
            f'<Error><![CDATA[{t}vast-error?code=[ERRORCODE]]]></Error>'
            f'<Creatives><Creative><Linear><Duration>00:00:0{VIDEO_SECONDS}</Duration>'
            f'<TrackingEvents>{tracking}</TrackingEvents>'
            f'<VideoClicks><ClickThrough><![CDATA[{t}landing]]></ClickThrough>'
            f'<ClickTracking><![CDATA[{t}vast-click]]></ClickTracking></VideoClicks>'
            f'<MediaFiles>{files}</MediaFiles></Linear></Creative></Creatives></InLine></Ad></VAST>')


def wrapper_vast(base, name, target):
    return (f'<?xml version="1.0" encoding="UTF-8"?><VAST version="3.0"><Ad id="w{name}"><Wrapper>'
            f'<AdSystem>test</AdSystem><VASTAdTagURI><![CDATA[{target}]]></VASTAdTagURI>'
            f'<Error><![CDATA[{base}t/wrapper-error?n={name}&code=[ERRORCODE]]]></Error>'
            f'<Impression><![CDATA[{base}t/wrapper-impression?n={name}]]></Impression>'
            f'<Creatives><Creative><Linear><TrackingEvents>'
            f'<Tracking event="start"><![CDATA[{base}t/wrapper-start?n={name}]]></Tracking>'
            f'</TrackingEvents></Linear></Creative></Creatives></Wrapper></Ad></VAST>')


# First an unplayable type, then a file far too large for the player: the
# third one is the file to play.
GOOD_MEDIA = [("video/x-tovira-unknown", 320, 180, "unknown.bin"), ("video/mp4", 1920, 1080, "large.mp4"),
              ("video/mp4", 320, 180, "ad.mp4")]


def documents(base):
    docs = {f"chain/{n}": wrapper_vast(base, n, f"{base}vast/chain/{n + 1}") for n in range(1, 7)}
    docs.update({
        "chain/7": inline_vast(base, GOOD_MEDIA, "plays/"),
        "loop": wrapper_vast(base, "loop", f"{base}vast/loop"),
        "empty": f'<VAST version="3.0"><Error><![CDATA[{base}t/empty-error?code=[ERRORCODE]]]></Error></VAST>',
        "malformed": '<?xml version="1.0"?><VAST version="3.0"><Ad id="x"><InLine><AdSystem>te',
        "slow-wrapper": wrapper_vast(base, "slow", f"{base}vast/slow"),
        "slow": inline_vast(base, GOOD_MEDIA),
        "badmedia": inline_vast(base, [("video/mp4", 320, 180, "missing.mp4")]),
        "nomedia": inline_vast(base, [("video/x-tovira-unknown", 320, 180, "unknown.bin")]),
    })
    return docs


def options(base, tag="", **ads):
    """The options object as the server's markup writes it; `tag` marks the
    event addresses of one case."""
    t = f"{base}t/{tag}"
    settings = {
        "showSkipButton": False, "skipOffSet": 0, "skipButtonText": "Skip Ad", "skipButtonLocation": "bottom-right",
        "skipText": "Skip %%TIME%% ..", "style": {"zIndex": 1}, "viewableEventTime": 5,
        "defaultEventUrl": f"{t}event?src=default",
        "eventUrls": {
            "viewable": [f"{t}5sview"],
            "_3rd_img_impression": [f"{t}3rd-impression?k=source", f"{t}3rd-impression?k=unit"],
            "_3rd_js_start": [f'<script src="{t}3rd-js-start"></script>'],
            "_3rd_iframe_midpoint": [f'<iframe src="{t}3rd-iframe-midpoint" width="1" height="1"></iframe>'],
            "_3rd_img_complete": [f"{t}3rd-complete"],
            "_3rd_img_click": [f"{t}3rd-click"],
            "_3rd_img_viewableImpression": [f"{t}3rd-viewable"],
        },
    }
    settings.update(ads)
    return {
        "playerId": "rm_videowrapper_test", "useReminderZindex": False, "reminderIdClass": "", "reminderZindex": "",
        "sources": [{"src": f"{base}media/", "type": "video/mp4"}],
        "logo": {"image": "", "url": "", "position": "top-left", "enabled": False, "width": "0", "height": "0",
                 "offsetH": 0, "offsetV": 0, "opacity": 1},
        "threshold": 0, "context": "outstream", "nonViewableBehavior": True,
        "sideStream": {"enabled": False, "returnToPage": False, "position": "bottom-left", "width": "", "height": "",
                       "offsetL": "0", "offsetR": "0", "offsetB": "0"},
        "width": 320, "height": 180,
        "Ui": {"enabled": True, "closeButton": False, "replayButton": False, "playBigButton": False,
               "allowFullscreen": False},
        "playbackMethod": "autoplay_muted", "inIframe": False, "isIbh": False,
        "responsiveSize": False, "responsiveReminderSize": False,
        "usePassback": False, "passBackScript": [""],
        "ads": settings,
    }


# Broken answers: case, VAST address (relative to the server), the code the
# page hears, the Error URI hits expected (each exactly once).
BROKEN = [
    ("malformed", "vast/malformed", 100, []),
    ("empty", "vast/empty", 303, ["t/empty-error?code=303"]),
    ("loop", "vast/loop", 302, ["t/wrapper-error?n=loop&code=302"]),
    ("deep", "vast/chain/1", 302, [f"t/wrapper-error?n={n}&code=302" for n in range(1, 7)]),
    ("timeout", "vast/slow-wrapper", 301, ["t/wrapper-error?n=slow&code=301"]),
    ("badmedia", "vast/badmedia", 405, ["t/vast-error?code=405"]),
    ("nomedia", "vast/nomedia", 403, ["t/vast-error?code=403"]),
    ("unreachable", "http://127.0.0.1:9/vast", 301, []),
]
PASSBACK = '<div id="house">house ad</div>'


class Site(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, video_dir):
        super().__init__(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.server_address[1]}/"
        self.video_dir = video_dir
        self.hits = []
        self.lock = threading.Lock()
        self.docs = documents(self.base)
        self.cases = {
            "plays": options(self.base, "plays/", adTagUrl=f"{self.base}vast/chain/2"),
            "skip": options(self.base, "skip/", inlineXml=inline_vast(self.base, GOOD_MEDIA, "skip/"),
                            showSkipButton=True, skipOffSet=2),
        }
        for name, method, scene in [("autoplay-fallback", "autoplay", {"refuse": "sound"}),
                                    ("click-to-play", "autoplay_muted", {"refuse": "all"}),
                                    ("on-view-float", "autoplay", {"below": True})]:
            tag = f"{name}/"
            self.cases[name] = options(self.base, tag, inlineXml=inline_vast(self.base, GOOD_MEDIA, tag))
            self.cases[name].update(playbackMethod=method, page=scene)
        self.cases["on-view-float"].update(threshold=50, sideStream={
            "enabled": True, "returnToPage": True, "position": "bottom-left", "width": "200", "height": "140",
            "offsetL": "10", "offsetR": "0", "offsetB": "20"})
        for name, address, _, _ in BROKEN:
            url = address if address.startswith("http") else self.base + address
            self.cases[name] = options(self.base, f"{name}/", adTagUrl=url, vastTimeout=500)
        self.cases["empty"].update(usePassback=True, passBackScript=[PASSBACK])

    def record(self, path):
        with self.lock:
            self.hits.append(path)

    def count(self, path):
        with self.lock:
            return self.hits.count(path)


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the browser stopped reading a video it had enough of

    def do_GET(self):
        site = self.server
        path = self.path.lstrip("/")
        site.record(path)
        route = path.split("?")[0]
        if route == "page.html":
            with open(os.path.join(HERE, "player_page.html"), "rb") as f:
                return self.answer(200, f.read(), "text/html")
        if route.startswith("player/"):
            name = os.path.basename(route)
            kinds = {"tovira-player.js": "text/javascript", "tovira-player.css": "text/css"}
            if name in kinds:
                with open(os.path.join(BUNDLE, name), "rb") as f:
                    return self.answer(200, f.read(), kinds[name])
        if route.startswith("case/"):
            case = site.cases.get(urllib.parse.unquote(route[5:]))
            if case is not None:
                return self.answer(200, json.dumps(case).encode(), "application/json")
        if route.startswith("vast/") and route[5:] in site.docs:
            if route == "vast/slow":
                time.sleep(3)
            return self.answer(200, site.docs[route[5:]].encode(), "text/xml")
        if route == "media/ad.mp4":
            with open(os.path.join(site.video_dir, "ad.mp4"), "rb") as f:
                return self.answer(200, f.read(), "video/mp4")
        if route.endswith("/landing"):
            return self.answer(200, b"<p>landing page</p>", "text/html")
        if route.startswith("t/"):
            return self.answer(204)
        return self.answer(404, b"not found")


@unittest.skipUnless(can_run(), "needs node, ffmpeg, Chromium and playwright-core (scripts/setup.sh)")
class WebPlayerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        subprocess.run(["bash", os.path.join(ROOT, "scripts", "build_web.sh")], check=True)
        cls.video_dir = tempfile.mkdtemp(prefix="tovira-video-")
        cls.addClassCleanup(shutil.rmtree, cls.video_dir, ignore_errors=True)
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                        "-f", "lavfi", "-i", f"testsrc=size=320x180:rate=15:duration={VIDEO_SECONDS}",
                        "-f", "lavfi", "-i", f"sine=frequency=440:duration={VIDEO_SECONDS}",
                        "-c:v", "libx264", "-pix_fmt", "yuv420p", "-profile:v", "baseline", "-c:a", "aac",
                        "-b:a", "32k", "-movflags", "+faststart", "-shortest",
                        os.path.join(cls.video_dir, "ad.mp4")], check=True)
        cls.site = Site(cls.video_dir)
        thread = threading.Thread(target=cls.site.serve_forever, daemon=True)
        thread.start()
        cls.addClassCleanup(cls.site.server_close)
        cls.addClassCleanup(cls.site.shutdown)
        cases = ["plays", "skip", "autoplay-fallback", "click-to-play", "on-view-float"] + [n for n, _, _, _ in BROKEN]
        out = subprocess.run(["node", os.path.join(HERE, "visit_player.mjs"), cls.site.base, *cases],
                             check=True, capture_output=True, text=True, timeout=300).stdout
        cls.seen = json.loads(out)

    def case(self, name):
        result = self.seen["cases"][name]
        self.assertNotIn("failure", result, json.dumps(result, indent=1))
        self.assertEqual(result["errors"], [])
        return result

    def assert_once(self, paths):
        for path in paths:
            self.assertEqual(self.site.count(path), 1, (path, self.site.hits))

    def test_muted_autoplay_plays_through_five_wrappers_and_reports_every_event(self):
        result = self.case("plays")
        events = result["events"]
        self.assertEqual([e["type"] for e in events], ["vast.admShow", "vast.adEnd"], events)
        self.assertTrue(events[0]["muted"])
        self.assertFalse(events[0]["paused"])
        self.assertGreaterEqual(events[1]["time"], VIDEO_SECONDS - 0.5)
        self.assertTrue(result["playerGone"], "disposed by the page at the end")

        # The wrappers' and the inline document's own tracking.
        self.assert_once([f"t/wrapper-impression?n={n}" for n in range(2, 7)])
        self.assert_once([f"t/wrapper-start?n={n}" for n in range(2, 7)])
        self.assert_once(["t/plays/vast-impression"] + [f"t/plays/vast-{e}" for e in TRACKED[:5]])
        # The platform's event address and the ad's trackers of each kind.
        self.assert_once([f"t/plays/event?src=default&event={e}" for e in TRACKED[:5]])
        self.assert_once([f"t/plays/{p}" for p in ["5sview", "3rd-viewable", "3rd-impression?k=source",
                                                   "3rd-impression?k=unit", "3rd-js-start", "3rd-iframe-midpoint",
                                                   "3rd-complete"]])
        # Muted from the start: no mute event; nothing failed.
        for path in ["vast-mute", "event?src=default&event=mute", "vast-pause", "vast-skip", "3rd-click"]:
            self.assertEqual(self.site.count("t/plays/" + path), 0, path)
        self.assertFalse([h for h in self.site.hits if h.startswith("t/plays/") and "error" in h], self.site.hits)
        # The unplayable and the oversized files were passed over unfetched.
        self.assertEqual(self.site.count("media/unknown.bin") + self.site.count("media/large.mp4"), 0)
        self.assertEqual(self.site.count("vast/chain/7"), 1)
        # The player fetches nothing of its own from elsewhere (no CDN fonts or scripts).
        self.assertEqual(self.seen["external"], [])

    def test_skip_only_after_the_offset_and_a_click_opens_the_landing_page(self):
        result = self.case("skip")
        self.assertEqual(result["skipAtStart"], {"text": "Skip 2 ..", "skippable": False, "hidden": False})
        self.assertTrue(result["pausedAfterClick"])
        self.assertTrue(result["playingAgain"])
        self.assertFalse(result["endedByEarlyPress"])
        self.assertEqual(result["skipOffered"]["text"], "Skip Ad")
        self.assertGreaterEqual(result["skipOffered"]["time"], 2)

        types = [e["type"] for e in result["events"]]
        self.assertEqual(types[0], "vast.admShow")
        self.assertEqual(types.count("vast.adSkip"), 1, types)
        self.assertNotIn("vast.adEnd", types)
        clicks = [e["targetClass"] for e in result["events"] if e["type"] == "click"]
        self.assertEqual(clicks[0], "vast-blocker", clicks)
        self.assertEqual(clicks.count("vast-blocker"), 1, clicks)
        self.assertTrue(result["playerHidden"])

        self.assertIn(self.site.base + "t/skip/landing", self.seen["popups"])
        self.assert_once([f"t/skip/{p}" for p in [
            "landing", "vast-impression", "vast-click", "3rd-click", "vast-pause", "vast-resume", "vast-skip",
            "event?src=default&event=start", "event?src=default&event=pause", "event?src=default&event=resume",
            "event?src=default&event=skip"]])
        # The play button starts it again with sound, which is reported.
        self.assert_once(["t/skip/vast-unmute", "t/skip/event?src=default&event=unmute"])
        for path in ["t/skip/vast-complete", "t/skip/5sview", "t/skip/event?src=default&event=complete"]:
            self.assertEqual(self.site.count(path), 0, path)

    def test_autoplay_falls_back_to_muted_then_to_the_readers_click(self):
        shown = self.case("autoplay-fallback")["events"][0]
        self.assertEqual((shown["type"], shown["muted"], shown["paused"]), ("vast.admShow", True, False))

        result = self.case("click-to-play")
        self.assertFalse(result["shownBeforeClick"])
        self.assertTrue(result["playButton"])
        shown = next(e for e in result["events"] if e["type"] == "vast.admShow")
        self.assertEqual((shown["type"], shown["muted"], shown["paused"]), ("vast.admShow", False, False))
        self.assert_once(["t/click-to-play/vast-impression"])

    def test_play_on_view_and_the_floating_player(self):
        result = self.case("on-view-float")
        self.assertFalse(result["shownBeforeView"])
        self.assertEqual(self.site.count("t/on-view-float/vast-impression"), 1)
        # Out of view it floats in the corner at the side view size, still playing.
        self.assertEqual(result["outOfView"], {"floating": True, "position": "fixed", "left": 10, "bottom": 20,
                                               "width": 200, "height": 140, "playing": True})
        back = result["backInView"]
        self.assertEqual((back["floating"], back["position"], back["width"], back["height"], back["playing"]),
                         (False, "relative", 320, 180, True))

    def test_broken_vast_raises_ad_error_and_pings_the_error_uris_with_the_code(self):
        for name, _, code, error_hits in BROKEN:
            with self.subTest(name):
                result = self.case(name)
                self.assertEqual([(e["type"], e["code"]) for e in result["events"]], [("vast.adError", code)])
                self.assertTrue(result["playerHidden"])
                self.assert_once(error_hits)
        # No other Error URI was pinged, by any case, with any code.
        expected = sorted(hit for _, _, _, hits in BROKEN for hit in hits)
        self.assertEqual(sorted(h for h in self.site.hits if "error?" in h), expected)
        # A loop is fetched once, not followed over the network.
        self.assertEqual(self.site.count("vast/loop"), 1)
        self.assertEqual(self.site.count("vast/chain/7"), 1, "only the playing case reaches the inline ad")
        self.assertEqual(self.case("empty")["passback"], PASSBACK)
        reports = tuple(f"t/{name}/" for name, _, _, _ in BROKEN)
        self.assertFalse([h for h in self.site.hits if h.startswith(reports)], "a broken ad reports nothing else")
        self.assertIsNone(self.case("malformed")["passback"])


if __name__ == "__main__":
    unittest.main()
