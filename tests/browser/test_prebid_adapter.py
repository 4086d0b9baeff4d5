"""The built Tovira.js in headless Chromium: a publisher page runs a real
Prebid.js auction with the platform's bidder adapter against a loopback ad
server on another origin that answers "/Adapter" as the platform does. A
banner bid is rendered into the slot, a VAST answer becomes a video bid with
vastXml handed to the ad unit's renderer, and an empty or broken answer gives
no bid. The ad server checks the query the adapter sends."""

import http.server
import json
import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
LIB = os.path.join(ROOT, "build", "web", "lib")
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))

from harness import make_certificate  # noqa: E402

TAG_BANNER = "3f1c2b4a-5d6e-4f70-8a9b-0c1d2e3f4a5b"
TAG_VIDEO = "4a2d3c5b-6e7f-4081-9b0c-1d2e3f4a5b6c"
TAG_NOBID = "5b3e4d6c-7f80-4192-8c1d-2e3f4a5b6c7d"
TAG_GARBAGE = "6c4f5e7d-8091-42a3-9d2e-3f4a5b6c7d8e"
# Banner tags of pages with the visitor's consent, and of a child-directed page.
TAG_CONSENT = "7d5a6f8e-91a2-43b4-8e3f-4a5b6c7d8e9f"
TAG_COPPA = "8e6b7a9f-a2b3-44c5-9f4a-5b6c7d8e9fa0"
SOURCE = "a0000006-0b1c-4d2e-8f3a-4b5c6d7e8f90"
CASES = [("banner", "banner", TAG_BANNER), ("video", "video", TAG_VIDEO), ("nobid", "banner", TAG_NOBID),
         ("garbage", "video", TAG_GARBAGE), ("consent", "banner", TAG_CONSENT, "consent"),
         ("coppa", "banner", TAG_COPPA, "coppa")]
QUERY_KEYS = {"id", "imp", "loc", "tag_id", "scrSize"}
TCF_STRING = "CPtestTCString.ABC"


def can_run():
    return (shutil.which("node") and os.path.exists("/usr/bin/chromium")
            and os.path.isdir(os.path.join(HERE, "node_modules", "playwright-core")))


def banner_markup(site):
    # The double quotes of a direct banner arrive escaped for the JSON text.
    return (f"<div id='tovira-ad' style=\"width:300px;height:250px\">Autumn sale</div>"
            f"<img src='{site}t/banner-impression' width='1' height='1'>")


def vast(site):
    return (f"<VAST version='3.0'><Ad id='{SOURCE}'><InLine><AdSystem>Tovira</AdSystem><AdTitle>ad</AdTitle>"
            f"<Impression><![CDATA[{site}t/video-impression]]></Impression><Creatives><Creative><Linear>"
            f"<Duration>00:00:10</Duration><MediaFiles><MediaFile delivery='progressive' type='video/mp4' "
            f"width='640' height='360'><![CDATA[{site}media/ad.mp4]]></MediaFile></MediaFiles></Linear>"
            f"</Creative></Creatives></InLine></Ad></VAST>")


def answer(query, site):
    """The "/Adapter" answer, written member by member in the platform's order."""
    rid, bid_id = query["id"], json.loads(query["imp"])[0]["bidId"]
    tag = query["tag_id"]
    ext = None
    if tag in (TAG_BANNER, TAG_CONSENT, TAG_COPPA):
        bid = [("id", rid), ("w", 300), ("h", 250), ("price", 2.5), ("adm", banner_markup(site)),
               ("adid", SOURCE), ("crid", SOURCE), ("impid", bid_id)]
        # The exchange's cookie sync, for Prebid.js to place.
        ext = {"syncurls": [f"{site}t/sync?tag={tag}"]}
    elif tag == TAG_VIDEO:
        bid = [("id", rid), ("w", 640), ("h", 360), ("price", 4.25), ("nurl", f"{site}t/win?p=${{AUCTION_PRICE}}"),
               ("adm", vast(site)), ("adomain", ["advertiser.example"]), ("adid", SOURCE), ("crid", SOURCE),
               ("impid", bid_id), ("nhnck", "")]
    elif tag == TAG_GARBAGE:
        return '{"id": "x", "seatbid": [{"bid": [{"price": "many"'
    else:
        return ""
    members = lambda pairs: "{" + ",".join(f"{json.dumps(k)}:{json.dumps(v)}" for k, v in pairs) + "}"
    seat = "{" + f'"bid":[{members(bid)}],"seat":"1"' + "}"
    tail = f',"ext":{json.dumps(ext)}' if ext else ""
    return "{" + f'"id":{json.dumps(rid)},"bidderCode":"tovira","bidder":"tovira","seatbid":[{seat}],"cur":"USD"{tail}' + "}"


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, site=None, tls=None):
        super().__init__(("127.0.0.1", 0), Handler)
        if tls:
            self.socket = tls.wrap_socket(self.socket, server_side=True)
        self.base = f"{'https' if tls else 'http'}://127.0.0.1:{self.server_address[1]}/"
        self.site = site or self
        self.hits = []
        self.adapter_queries = []
        self.lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", content_type="text/plain", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        server = self.server
        url = urllib.parse.urlsplit(self.path)
        with server.lock:
            server.hits.append(self.path.lstrip("/"))
        if url.path == "/page.html":
            with open(os.path.join(HERE, "prebid_page.html"), "rb") as f:
                return self.answer(200, f.read(), "text/html")
        if url.path == "/Tovira.js" or re.fullmatch(r"/prebid/[a-zA-Z-]+\.js", url.path):
            with open(os.path.join(LIB, url.path[1:]), "rb") as f:
                return self.answer(200, f.read(), "text/javascript")
        if url.path == "/renderer.js":
            return self.answer(200, b"window.testRendererLoaded = true;", "text/javascript")
        if url.path == "/Adapter":
            query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
            first = {k: v[0] for k, v in query.items()}
            with server.lock:
                server.adapter_queries.append(query)
            loc = urllib.parse.urlsplit(first.get("loc", ""))
            cors = [("Access-Control-Allow-Origin", f"{loc.scheme}://{loc.netloc}"),
                    ("Access-Control-Allow-Credentials", "true")]
            body = answer(first, server.site.base).encode()
            return self.answer(200, body, "text/json; charset=utf-8", cors)
        if url.path.startswith("/t/"):
            return self.answer(204)
        return self.answer(404, b"not found")


@unittest.skipUnless(can_run(), "needs node, Chromium and playwright-core (scripts/setup.sh)")
class PrebidAdapterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        subprocess.run(["bash", os.path.join(ROOT, "scripts", "build_web.sh")], check=True)
        # The ad server is asked over HTTPS only.
        certificates = tempfile.mkdtemp(prefix="tovira-adapter-")
        cls.addClassCleanup(shutil.rmtree, certificates, ignore_errors=True)
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(*make_certificate(certificates))
        cls.site = Server()
        cls.ads = Server(cls.site, tls)
        for server in (cls.site, cls.ads):
            threading.Thread(target=server.serve_forever, daemon=True).start()
            cls.addClassCleanup(server.server_close)
            cls.addClassCleanup(server.shutdown)
        out = subprocess.run(["node", os.path.join(HERE, "visit_prebid.mjs"), cls.site.base + "page.html",
                              cls.ads.base, *[":".join(c) for c in CASES]],
                             check=True, capture_output=True, text=True, timeout=300).stdout
        cls.seen = json.loads(out)
        cls.queries = {q["tag_id"][0]: q for q in cls.ads.adapter_queries}

    def case(self, name):
        result = self.seen["cases"][name]
        self.assertNotIn("failure", result, json.dumps(result, indent=1))
        self.assertEqual(result["errors"], [])
        return result

    def query(self, tag, privacy=()):
        self.assertIn(tag, self.queries, self.ads.adapter_queries)
        query = self.queries[tag]
        self.assertEqual(set(query), QUERY_KEYS | set(privacy))
        self.assertTrue(all(len(v) == 1 for v in query.values()), query)
        first = {k: v[0] for k, v in query.items()}
        self.assertTrue(first["loc"].startswith(self.site.base + "page.html?"), first["loc"])
        self.assertRegex(first["scrSize"], r"^\d+x\d+$")
        imp = json.loads(first["imp"])
        self.assertIsInstance(imp, list)
        self.assertEqual(len(imp), 1)
        self.assertIsInstance(imp[0]["bidId"], str)
        self.assertEqual(first["id"], imp[0]["bidId"])
        return first, imp[0]

    def test_the_loader_carries_prebid_and_the_catalogues_adapters(self):
        result = self.case("banner")
        self.assertEqual(result["pbjsVersion"], "v11.36.0")
        for module in ["appnexusBidAdapter", "currency", "priceFloors", "schain", "consentManagementTcf",
                       "consentManagementUsp"]:
            self.assertIn(module, result["adapters"])
        # Prebid's on-demand chunk (its debug tools: the pages turn debug on)
        # comes from beside the loader; only the currency file is fetched from
        # elsewhere (and refused here).
        self.assertIn("prebid/devtoolsMcp-standalone.js", self.site.hits)
        self.assertTrue(self.seen["external"])
        self.assertTrue(all(url.startswith("https://cdn.jsdelivr.net/gh/prebid/currency-file@1/")
                            for url in self.seen["external"]), self.seen["external"])

    def test_a_banner_bid_is_rendered_in_the_slot(self):
        result = self.case("banner")
        _, imp = self.query(TAG_BANNER)
        self.assertEqual(imp["banner"], {"format": [{"w": 300, "h": 250}]})
        self.assertNotIn("video", imp)
        self.assertEqual(len(result["bids"]), 1, result["bids"])
        bid = result["bids"][0]
        self.assertEqual((bid["bidder"], bid["mediaType"], bid["cpm"], bid["currency"], bid["width"], bid["height"],
                          bid["creativeId"]), ("tovira", "banner", 2.5, "USD", 300, 250, SOURCE))
        self.assertEqual(bid["ad"], banner_markup(self.site.base))
        self.assertTrue(result["rendered"])
        self.assertIn("Autumn sale", result["slot"])
        self.assertIn("t/banner-impression", self.site.hits)

    def test_a_vast_answer_is_a_video_bid_with_vastxml_for_the_renderer(self):
        result = self.case("video")
        _, imp = self.query(TAG_VIDEO)
        self.assertNotIn("banner", imp)
        video = imp["video"]
        self.assertEqual((video["context"], video["w"], video["h"], video["mimes"]),
                         ("outstream", 640, 360, ["video/mp4", "video/webm"]))
        self.assertEqual(len(result["bids"]), 1, result["bids"])
        bid = result["bids"][0]
        self.assertEqual((bid["mediaType"], bid["cpm"], bid["width"], bid["height"], bid["ad"]),
                         ("video", 4.25, 640, 360, None))
        self.assertEqual(bid["vastXml"], vast(self.site.base))
        self.assertEqual(bid["advertiserDomains"], ["advertiser.example"])
        self.assertEqual(result["rendered"], {"vastXml": vast(self.site.base), "loaded": True})
        # Rendering the winner is its win: the win notice carries the price.
        self.assertIn("t/win?p=4.25", self.site.hits)

    def wait_hit(self, prefix):
        deadline = time.time() + 10
        while time.time() < deadline:
            with self.site.lock:
                found = [hit for hit in self.site.hits if hit.startswith(prefix)]
            if found:
                return found
            time.sleep(0.1)
        self.fail(f"no request for {prefix}: {self.site.hits}")

    def test_the_pages_consent_reaches_the_ad_server_and_its_user_sync(self):
        self.case("consent")
        first, _ = self.query(TAG_CONSENT, {"gdpr", "gdpr_consent", "us_privacy"})
        self.assertEqual((first["gdpr"], first["gdpr_consent"], first["us_privacy"]), ("1", TCF_STRING, "1YNN"))
        # The answer's cookie sync is placed by Prebid.js, with the consent.
        sync = self.wait_hit(f"t/sync?tag={TAG_CONSENT}")
        self.assertEqual(sync, [f"t/sync?tag={TAG_CONSENT}&gdpr=1&gdpr_consent={TCF_STRING}&us_privacy=1YNN"])

    def test_a_page_without_consent_tools_sends_no_consent_keys_and_gets_its_sync(self):
        self.case("banner")
        self.query(TAG_BANNER)
        self.assertEqual(self.wait_hit(f"t/sync?tag={TAG_BANNER}"), [f"t/sync?tag={TAG_BANNER}"])

    def test_a_child_directed_page_says_so_and_places_no_sync(self):
        result = self.case("coppa")
        first, _ = self.query(TAG_COPPA, {"coppa"})
        self.assertEqual(first["coppa"], "1")
        self.assertTrue(result["rendered"])
        # The other pages' syncs arrived; this one's never does.
        self.wait_hit(f"t/sync?tag={TAG_CONSENT}")
        self.assertFalse([hit for hit in self.site.hits if hit.startswith(f"t/sync?tag={TAG_COPPA}")])

    def test_an_empty_or_broken_answer_is_no_bid(self):
        for name, tag in [("nobid", TAG_NOBID), ("garbage", TAG_GARBAGE)]:
            with self.subTest(name):
                result = self.case(name)
                self.query(tag)
                self.assertEqual(result["bids"], [])
                self.assertFalse(result["rendered"])
                self.assertEqual(result["slot"], "")


if __name__ == "__main__":
    unittest.main()
