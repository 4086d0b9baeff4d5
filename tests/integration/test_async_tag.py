"""The async tag endpoint of the running server against a private Redis
loaded with the demo catalogue."""

import json
import os
import re
import shutil
import subprocess
import time
import unittest
import urllib.parse
import uuid

from harness import demo_redis, header, Server, clickhouse_query, have_services, services_settings

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BANNER_TAG = "c4a7e2d1-9b3f-4e6a-8d2c-1f0e9d8c7b6a"
VIDEO_TAG = "d5b8f3e2-0c4a-4f7b-9e3d-2a1f0e9d8c7b"
DESKTOP = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/120.0.0.0 Safari/537.36")
PHONE = ("Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "Version/17.1 Mobile/15E148 Safari/604.1")
PAGE = "https://www.hanbit-media.example/news/1?x=1"
COMMON = "https://ads.tovira.example/"
PREFIX = "var ox_name ='"
SUFFIX = "';\ndocument.write(ox_name);\n"

BANNER_PASSBACK = ("<a href='https://www.hanbit-media.example/subscribe' target='_blank'>"
                   "<img src='https://www.hanbit-media.example/house/300x250.html' width='300' height='250' "
                   "alt='' title='' border='0' /></a>")
VIDEO_PASSBACK = ("<a href='https://play.northwind.example/' target='_blank'>"
                  "<img src='https://play.northwind.example/house/promo.mp4' width='300' height='250' "
                  "alt='' title='' border='0' /></a>")


def written_markup(body):
    """What the document-writing script writes into the page."""
    assert body.startswith(PREFIX) and body.endswith(SUFFIX), body[:80]
    literal = body[len(PREFIX):-len(SUFFIX)]
    assert "\n" not in literal and "</" not in literal
    literal = literal.replace("<'+'", "<")
    return re.sub(r"\\(u2028|u2029|.)",
                  lambda m: {"u2028": "\u2028", "u2029": "\u2029"}.get(m.group(1), m.group(1)), literal)


# A minimal page for running a delivered script in node: local storage,
# timers, fetch and elements are recorded, nothing is rendered.
PAGE_STUB = r"""
const store = new Map(); const fetched = []; const timers = []; const intervals = []; const cleared = [];
global.window = global; global.location = {href: %s};
global.localStorage = {getItem: k => store.has(k) ? store.get(k) : null, setItem: (k, v) => store.set(k, String(v)),
                       removeItem: k => store.delete(k)};
global.setTimeout = (f, ms) => { timers.push([f, ms]); return timers.length; };
global.setInterval = (f, ms) => { intervals.push([f, ms]); return 100 + intervals.length; };
global.clearTimeout = id => cleared.push(id); global.clearInterval = id => cleared.push(id);
const element = () => ({innerHTML: '', style: {}, appendChild() {}, setAttribute() {},
                        parentNode: {removeChild() {}}, getElementsByTagName: () => []});
global.document = {getElementById: element, createElement: element, head: element()};
global.fetch = url => { fetched.push(url); return new Promise(() => {}); };
global.googletag = {cmd: []};
"""


def run_in_page(script, steps):
    """Runs `script` (the body of a script element) in the page stub, then
    `steps` (JS), and returns the JSON the steps print."""
    program = PAGE_STUB % json.dumps(PAGE) + script + "\n" + steps
    out = subprocess.run(["node", "-e", program], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


RUNTIME = os.path.join(ROOT, "build", "web", "lib", "tovira-runtime.js")
RUNTIME_CALL = re.compile(r"<script>window\.Tovira=window\.Tovira\|\|\{\};\(Tovira\.que=Tovira\.que\|\|\[\]\)"
                          r"\.push\(\['(\w+)',(\{.*?\})\]\);</script>")


def runtime_call(markup):
    """The kind and configuration of the answer's call into the page runtime."""
    found = RUNTIME_CALL.search(markup)
    assert found, markup
    return found.group(1), json.loads(found.group(2))


def script_body(markup):
    scripts = re.findall(r"<script>(.*?)</script>", markup, re.S)
    assert scripts, markup
    return scripts[-1]


class AsyncTagTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.redis = demo_redis()
        settings = services_settings()
        settings.update({"redis_host": "127.0.0.1", "redis_port": str(cls.redis.port),
                         "file_commonpath": COMMON})
        cls.server = Server(settings=settings).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.redis.stop()

    def ask(self, query, agent=DESKTOP):
        status, _, body = self.server.get("/AdAsync?" + urllib.parse.urlencode(query),
                                          headers={"User-Agent": agent, "Referer": PAGE})
        self.assertEqual(status, 200)
        return body.decode()

    def copy_tag(self, source_tag, share=None):
        """A fresh tag id with the fields of `source_tag`; with `share`, also a
        fresh template whose publisher has that revenue share."""
        tag = str(uuid.uuid4())
        record = self.redis.hgetall(f"Tag_{source_tag}")
        record["tag_id"] = tag
        if share is not None:
            pub, temp = str(uuid.uuid4()), str(uuid.uuid4())
            template = self.redis.hgetall(f"tag_temp_{record['template_id']}")
            template.update({"template_id": temp, "publisher_id": pub})
            self.redis.hset(f"tag_temp_{temp}", template)
            self.redis.cli("HSET", f"Payment_Settings_{pub}", "revenue_share", share)
            record["template_id"] = temp
        self.redis.hset(f"Tag_{tag}", record)
        return tag

    def copy_source(self, **changes):
        """A fresh ad source with the fields of the demo's image banner (without
        its targeting) and `changes`."""
        record = self.redis.hgetall("Adsource_a0000001-0b1c-4d2e-8f3a-4b5c6d7e8f90")
        record.update(changes, adsourceid=str(uuid.uuid4()))
        self.redis.hset(f"Adsource_{record['adsourceid']}", record)
        return record["adsourceid"]

    def tag_with_levels(self, levels):
        """A fresh banner tag whose fresh ad unit has `levels` (level key to
        ad source ids)."""
        unit = str(uuid.uuid4())
        record = dict(self.redis.hgetall("AdUnit_e6c9a4f3-1d5b-4a8c-8f4e-3b2a1f0e9d8c"), adunit_id=unit)
        self.redis.hset(f"AdUnit_{unit}", record)
        for level, ids in levels.items():
            self.redis.cli("HSET", f"adunit_adsource_{unit}", level,
                           json.dumps([{"adsourceid": i} for i in ids]))
        tag = self.copy_tag(BANNER_TAG)
        self.redis.cli("HSET", f"Tag_{tag}", "banner_adunit_id", unit)
        return tag

    def test_winner_that_banner_markup_cannot_show_is_not_delivered(self):
        # A kind banner markup does not know shows nothing: the next level
        # delivers, or the passback when there is none.
        for adtype in ("B_XYZ", "b_img", "V_LINEAR"):
            with self.subTest(adtype):
                odd = self.copy_source(adtype=adtype, capping="")
                image = self.copy_source(capping="")
                markup = written_markup(self.ask({"tagid": self.tag_with_levels(
                    {"priority_1": [odd], "priority_2": [image]}), "loc": PAGE}))
                self.assertIn(f"adsource_id={image}", markup)
                markup = written_markup(self.ask({"tagid": self.tag_with_levels({"priority_1": [odd]}),
                                                  "loc": PAGE}))
                self.assertIn(BANNER_PASSBACK, markup)

    def test_tags_that_may_not_deliver_answer_invalid_syntax(self):
        deleted = self.copy_tag(BANNER_TAG)
        self.redis.cli("HSET", f"Tag_{deleted}", "is_deleted", "1")
        for name, query in [
            ("no tag id", {"loc": PAGE}),
            ("unknown tag", {"tagid": str(uuid.uuid4()), "loc": PAGE}),
            ("script in tag id", {"tagid": "<script>alert(1)</script>", "loc": PAGE}),
            ("deleted tag", {"tagid": deleted, "loc": PAGE}),
            ("no revenue share", {"tagid": self.copy_tag(BANNER_TAG, share="0"), "loc": PAGE}),
        ]:
            with self.subTest(name):
                self.assertEqual(self.ask(query), "invalid syntax")
        self.assertEqual(self.ask({"tagid": self.copy_tag(BANNER_TAG, share="70"), "loc": PAGE},
                                  agent=PHONE)[:len(PREFIX)], PREFIX)

    def test_passback_when_the_ad_unit_does_not_serve_the_visitor(self):
        # The demo ad units serve computers only; a phone gets the passback.
        markup = written_markup(self.ask({"tagid": BANNER_TAG, "loc": PAGE}, agent=PHONE))
        match = re.fullmatch(r"<div id='test-ad(\d{1,5})'>(.*)</div>", markup)
        self.assertIsNotNone(match, markup)
        self.assertEqual(match.group(2), BANNER_PASSBACK)

        # Each request draws its own element suffix.
        suffixes = {re.match(r"<div id='test-ad(\d+)'>", written_markup(
            self.ask({"tagid": BANNER_TAG, "loc": PAGE}, agent=PHONE))).group(1) for _ in range(4)}
        self.assertGreater(len(suffixes), 1)

    def test_refresh_and_multi_format_calls_answer_raw_markup(self):
        for name, query in [
            ("refresh", {"tagid": VIDEO_TAG, "loc": PAGE, "auto": "yes", "trackingloc": COMMON, "rand": "12345"}),
            ("multi-format", {"tagid": VIDEO_TAG, "loc": PAGE, "Is_MultiAd": "yes", "rand": "12345",
                              "requestId": str(uuid.uuid4())}),
        ]:
            with self.subTest(name):
                body = self.ask(query, agent=PHONE)
                self.assertTrue(body.startswith("<div id='test-ad12345'>" + VIDEO_PASSBACK + "</div><script src="),
                                body[:200])
                # The template retries twice, counted per tag and suffix, by the
                # page runtime served from this server.
                self.assertRegex(body, r"<script src='" + re.escape(COMMON) + r"rt/[0-9a-f]{8}/tovira-runtime\.js'>")
                self.assertEqual(runtime_call(body), ("passback", {
                    "suffix": "12345", "tag": VIDEO_TAG, "holder": "test-ad12345", "retries": 2, "base": COMMON}))

        # A refresh suffix that is not a plain id is not taken.
        body = self.ask({"tagid": VIDEO_TAG, "loc": PAGE, "auto": "yes", "rand": "1'><img src=x>"}, agent=PHONE)
        self.assertRegex(body, r"^<div id='test-ad\d{1,5}'>")
        self.assertNotIn("<img src=x>", body)

    @unittest.skipUnless(shutil.which("node") and os.path.exists(RUNTIME),
                         "needs node and the web build (scripts/build_web.sh)")
    def test_passback_retry_refetches_up_to_the_retry_count(self):
        body = self.ask({"tagid": VIDEO_TAG, "loc": PAGE, "auto": "yes", "rand": "12345"}, agent=PHONE)
        # The runtime this server serves, then the answer's call into it.
        path = re.search(r"<script src='" + re.escape(COMMON) + r"(rt/[^']+)'>", body).group(1)
        status, headers, served = self.server.get("/" + path)
        self.assertEqual(status, 200)
        self.assertIn("max-age=31536000", header(headers, "Cache-Control") or "")
        self.assertTrue((header(headers, "Content-Type") or "").startswith("application/javascript"))
        with open(RUNTIME, "rb") as built:
            self.assertEqual(served, built.read())
        call = script_body(body)
        # Three answers into the same slot (each retry's answer is again the
        # passback), each followed by its timer.
        result = run_in_page(served.decode(), f"""
            const delays = [];
            for (let n = 0; n < 3; n++) {{ eval({json.dumps(call)}); delays.push(timers[n][1]); timers[n][0](); }}
            console.log(JSON.stringify({{delays, fetched, left: [...store.keys()]}}));""")
        self.assertEqual(result["delays"], [5000] * 3)
        page = urllib.parse.quote(PAGE, safe="~")
        self.assertEqual(result["fetched"], [
            f"{COMMON}AdAsync?tagid={VIDEO_TAG}&loc={page}&auto=yes&trackingloc={page}"
            "&Is_Libload=no&Is_vastretry=yes&rand=12345&DFP_Delivery=false"] * 2)
        self.assertEqual(result["left"], [])

    @unittest.skipUnless(shutil.which("node") and os.path.exists(RUNTIME),
                         "needs node and the web build (scripts/build_web.sh)")
    def test_banner_auto_refresh(self):
        # The demo banner template refreshes every 30 s, at most 5 times.
        markup = written_markup(self.ask({"tagid": BANNER_TAG, "loc": PAGE}))
        kind, config = runtime_call(markup)
        self.assertEqual(kind, "refresh")
        suffix = config["suffix"]
        self.assertIn(f"<div id='test-ad{suffix}'>", markup)
        with open(RUNTIME) as built:
            runtime = built.read()
        result = run_in_page(runtime + "\n" + script_body(markup), f"""
            const first = store.get('TEMPTAG_{BANNER_TAG}{suffix}');
            const period = intervals[0][1];
            for (let n = 0; n < 7; n++) intervals[0][0]();
            console.log(JSON.stringify({{first, period, fetched, left: [...store.keys()], cleared}}));""")
        self.assertEqual(result["first"], f"{suffix}_5")
        self.assertEqual(result["period"], 30000)
        self.assertEqual(result["fetched"], [
            f"{COMMON}AdAsync?tagid={BANNER_TAG}&loc=https%3A%2F%2Fwww.hanbit-media.example&auto=yes"
            f"&trackingloc=https%3A%2F%2Fads.tovira.example%2F&rand={suffix}"] * 5)
        self.assertEqual(result["left"], [])
        self.assertEqual(len(result["cleared"]), 2)

    @unittest.skipUnless(have_services(), "needs the test ClickHouse (scripts/test.sh starts it)")
    def test_ad_request_is_recorded_once_per_request(self):
        tag = self.copy_tag(BANNER_TAG)
        multi_id = str(uuid.uuid4())
        raw = self.ask({"tagid": tag, "loc": PAGE, "Is_MultiAd": "yes", "requestId": multi_id})
        self.assertFalse(raw.startswith(PREFIX))
        self.assertTrue(self.ask({"tagid": tag, "loc": PAGE}).startswith(PREFIX))

        sql = f"SELECT * FROM tv_track_ad_requests WHERE tag_id = toUUID('{tag}')"
        rows = []
        deadline = time.time() + 15
        while time.time() < deadline and not rows:
            rows = clickhouse_query(sql)
            time.sleep(0.2)
        time.sleep(1.5)
        rows = clickhouse_query(sql)
        self.assertEqual(len(rows), 1, rows)
        row = rows[0]
        self.assertNotEqual(row["request_id"], multi_id)
        self.assertEqual(uuid.UUID(row["request_id"]).version, 4)
        self.assertEqual(row["adunit_id"], "e6c9a4f3-1d5b-4a8c-8f4e-3b2a1f0e9d8c")
        self.assertEqual(row["publisher_id"], "5f2c1a3e-8d4b-4c6f-9a1e-2b3c4d5e6f70")
        self.assertEqual(row["tag_temp_id"], "3e1d9a7c-5b2f-4e8a-9c6d-0f1e2d3c4b5a")
        self.assertEqual(row["environment"], 1)
        self.assertEqual(row["domain"], PAGE)
        self.assertEqual(row["ip"], "127.0.0.1")


if __name__ == "__main__":
    unittest.main()
