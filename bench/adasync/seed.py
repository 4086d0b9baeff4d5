#!/usr/bin/python3
"""Writes the catalogue of the /AdAsync benchmark as Redis protocol on
standard output (for `redis-cli --pipe`), and the facts the benchmark needs
(tag id, winner id, the winner's file name, the visitor) as shell
assignments to the file named by the first argument.

One publisher (account KRW, bidding USD) with a 300x250 banner template
without auto-refresh, one banner tag, one desktop 300x250 ad unit with five
priority levels of ten direct banner campaigns each (images, HTML5
creatives, third-party tags, link banners), with ad source and ad unit
trackers. The benchmark visitor is a Windows desktop in the United States
(198.51.100.0/24 in the development GeoIP database). Every campaign but one
is screened out for that visitor: by country, operating system, device
class, hours of the day, or an allowance already used up. The one left sits
on the last level, so every request walks all five levels before it
delivers; it is paced evenly per day with an allowance that no benchmark run
can use up.

    seed.py FACTS_FILE [CAMPAIGNS_PER_LEVEL] | redis-cli -h HOST -p PORT --pipe

CAMPAIGNS_PER_LEVEL (default 10) scales the catalogue, to tell the cost of a
request from the cost of each campaign it screens.
"""

import json
import sys
import time
import uuid

NS = uuid.UUID("6b1f0c52-3a7e-4d0b-9a41-0d2c5e7f8a90")


def uid(name):
    """A stable random-looking (version 4) id, so that every run seeds the same catalogue."""
    return str(uuid.UUID(bytes=uuid.uuid5(NS, name).bytes, version=4))


PUBLISHER = uid("publisher")
SELLER = uid("seller")
TEMPLATE = uid("template")
TAG = uid("tag")
ADUNIT = uid("adunit")
PROVIDER = uid("provider-direct")
VISITOR_IP = "198.51.100.23"

DAY_MS = 86_400_000
now_ms = int(time.time() * 1000)
today_ms = now_ms - now_ms % DAY_MS
FLIGHT_START = today_ms - 30 * DAY_MS   # campaigns started a month ago
FLIGHT_END = today_ms + 60 * DAY_MS     # and end in two months

out = []


def cmd(*args):
    parts = [str(a).encode() for a in args]
    out.append(b"*%d\r\n" % len(parts))
    for p in parts:
        out.append(b"$%d\r\n%s\r\n" % (len(p), p))


def hset(key, fields):
    cmd("HSET", key, *[x for kv in fields.items() for x in kv])


def capping(pacing, count, interval, end=FLIGHT_END):
    return json.dumps({"pacing": pacing, "capping": {"count": count, "interval": interval},
                       "duration": {"start_hour": FLIGHT_START, "end_hour": end}})


ALL_HOURS = ["%02d" % h for h in range(24)]

# Why each campaign does not serve the visitor, in turn over the 49 losers.
LOSING_TARGETS = [
    ("country", {"os": [], "country": ["KR"], "environment": [1], "daysHours": []}),
    ("os", {"os": [4, 5], "country": ["US", "CA"], "environment": [], "daysHours": []}),
    ("country", {"os": [1, 2], "country": ["JP", "KR"], "environment": [1], "daysHours": []}),
    ("device", {"os": [], "country": ["US"], "environment": [2], "daysHours": []}),
    ("country", {"os": [], "country": ["GB", "DE", "FR"], "environment": [], "daysHours": []}),
    ("os", {"os": [2, 3, 6], "country": [], "environment": [1], "daysHours": []}),
    # A campaign paused for the whole week by its hour exclusions.
    ("hours", {"os": [], "country": ["US"], "environment": [1],
               "daysHours": [{"day": d, "allDay": False, "excludes": ALL_HOURS} for d in range(7)]}),
    ("country", {"os": [1], "country": ["BR"], "environment": [1], "daysHours": []}),
    ("os", {"os": [4], "country": [], "environment": [], "daysHours": []}),
]
KINDS = ["B_IMG", "B_HTML", "B_TAG", "B_LINK"]


def campaign(level, slot, kind, price, pacing_json, target, name, filename=None):
    sid = uid(f"adsource-{level}-{slot}")
    record = {
        "adsourceid": sid, "name": name, "adformat": "Banner", "adtype": kind, "env_type": "1",
        "status": "1", "provider": PROVIDER, "publisher": PUBLISHER, "banner_size": "2",
        "bidprice": price, "owned_by": "1", "capping": pacing_json,
    }
    click = f"https://advertiser{level}{slot}.example/landing?utm_source=tovira&c={slot}"
    if kind == "B_IMG":
        record["filename"] = filename or f"campaign_{level}_{slot}_300x250.jpg"
        record["src_obj"] = json.dumps({"bidder": "", "clickthrough": click})
    elif kind == "B_HTML":
        record["filename"] = f"html5_{level}_{slot}/index.html"
        record["thirdpartytag"] = ('<div style="width:300px;height:250px;background:#0b3d91;color:#fff">'
                                   f'Campaign {level}-{slot}</div>')
        record["src_obj"] = json.dumps({"bidder": "", "clickthrough": click})
    elif kind == "B_TAG":
        record["thirdpartytag"] = (f'<script src="https://ads.partner{slot}.example/tag.js?zone={level}{slot}'
                                   '&size=300x250"></script>')
        record["src_obj"] = json.dumps({"bidder": "", "clickthrough": ""})
    else:
        record["src_obj"] = json.dumps({"bidder": "", "clickthrough": click,
                                        "platform_link": f"https://cdn.advertiser{level}{slot}.example/b/300x250.png"})
    hset(f"Adsource_{sid}", record)
    cmd("SET", f"targetData_{sid}", json.dumps(target))
    hset(f"Adsource_Tracker_{sid}", {
        "Source_Id": sid, "Tracker_Id": uid(f"tracker-{sid}"),
        "Trackers_Data": json.dumps([
            {"event": "1", "tracker_type": "1", "tracker_src": f"https://pixel.adverify.example/imp?c={sid}"},
            {"event": "2", "tracker_type": "2",
             "tracker_src": f'<script src="https://view.adverify.example/v.js?c={sid}"></script>'},
            {"event": "3", "tracker_type": "1", "tracker_src": f"https://pixel.adverify.example/click?c={sid}"},
        ])})
    return sid


def main():
    facts_path = sys.argv[1]
    per_level = int(sys.argv[2]) if len(sys.argv) > 2 else 10

    hset("Tovira_Banner_Size", {"1": "728X90", "2": "300X250", "3": "320X50", "4": "160X600"})
    hset("Target_OS", {"1": "Windows", "2": "MacOSX", "3": "Linux", "4": "Android", "5": "iOS", "6": "ChromeOS"})
    hset("multicurrency", {
        "USD": json.dumps({"result": 1, "cur_unit": "USD", "ttb": "1,318.55", "tts": "1,344.94",
                           "deal_bas_r": "1,331.75", "bkpr": "1,331", "yy_efee_r": "0", "ten_dd_efee_r": "0",
                           "kftc_bkpr": "1,331", "kftc_deal_bas_r": "1,331.75", "cur_nm": "US Dollar"}),
        "KRW": json.dumps({"result": 1, "cur_unit": "KRW", "ttb": "0", "tts": "0", "deal_bas_r": "1",
                           "bkpr": "1", "yy_efee_r": "0", "ten_dd_efee_r": "0", "kftc_bkpr": "1",
                           "kftc_deal_bas_r": "1", "cur_nm": "Korean Won"})})

    hset(f"Publisher_{PUBLISHER}", {
        "publisher_id": PUBLISHER, "publisher_name": "Bench Daily", "email": "ads@bench-daily.example",
        "website": "https://www.bench-daily.example", "company": "Bench Daily Co.", "country_code": "KR",
        "country_name": "Korea, Republic of", "description": "News portal", "role_type": "2", "status": "1",
        "level": "1", "owner_id": "0", "account_cur": "KRW", "biding_cur": "USD"})
    hset(f"Publisher_seller{PUBLISHER}", {
        "publisher_seller_id": SELLER, "domain": "bench-daily.example", "publisher_id": PUBLISHER,
        "seller_id": "BD-1001", "seller_name": "Bench Daily", "seller_type": "PUBLISHER"})
    hset(f"Payment_Settings_{PUBLISHER}", {"video_serving_fee": "0.5", "banner_serving_fee": "0.1",
                                           "video_req_fee": "0.01", "revenue_share": "70"})
    hset(f"Settings_{PUBLISHER}", {"account_currency": "KRW", "bidding_currency": "USD"})

    hset(f"tag_temp_{TEMPLATE}", {
        "template_id": TEMPLATE, "publisher_id": PUBLISHER, "template_type": "1", "name": "Article 300x250",
        "status": "1",
        "settings": json.dumps({"size": "2", "refresh": {"Enabled": False, "rate": "0", "maxImp": "0"},
                                "Passback": {"url": "https://www.bench-daily.example/house/300x250.html",
                                             "linkOrTag": "link",
                                             "destination_url": "https://www.bench-daily.example/subscribe"}})})
    hset(f"Tag_{TAG}", {"tag_id": TAG, "publisher_id": PUBLISHER, "name": "Article banner", "tag_type": "1",
                        "status": "1", "template_id": TEMPLATE, "banner_adunit_id": ADUNIT, "video_adunit_id": ""})
    hset(f"AdUnit_{ADUNIT}", {"adunit_id": ADUNIT, "adunit_type": "1", "envtype": "1", "status": "1",
                              "banner_size": "2", "name": "Article right rail 300x250", "publisher": PUBLISHER})
    hset(f"AdUnit_Tracker_{ADUNIT}", {
        "Adunit_Id": ADUNIT, "Tracker_Id": uid("adunit-tracker"),
        "Trackers_Data": json.dumps([{"event": "1", "tracker_type": "1",
                                      "tracker_src": "https://measure.bench-daily.example/imp.gif?unit=rail"}])})
    hset(f"Provider_{PROVIDER}", {"provider_id": PROVIDER, "type": "0", "providersrc": "",
                                  "descrption": "Direct campaigns", "publisher_id": PUBLISHER, "status": "1"})

    levels = {}
    loser = 0
    winner = winner_file = None
    for level in range(1, 6):
        ids = []
        for slot in range(per_level):
            kind = KINDS[(level + slot) % 4]
            price = str(1000 + 250 * ((level * 7 + slot * 3) % 11))
            if level == 5 and slot == per_level - 1:
                # The winner: reachable by the visitor, paced evenly over the day.
                winner_file = f"bench_winner_{uid('winner-file')[:8]}_300x250.jpg"
                winner = campaign(level, slot, "B_IMG", "2200", capping("even", 240_000_000, "day"),
                                  {"os": [1, 2], "country": ["US", "CA"], "environment": [1],
                                   "daysHours": [{"day": d, "allDay": True, "excludes": []} for d in range(7)]},
                                  "Winner 300x250", winner_file)
                ids.append(winner)
                continue
            if loser % 12 == 11:
                # Open-ended campaign whose whole allowance is already used up.
                sid = campaign(level, slot, kind, price, capping("asap", 3, "total", end=0),
                               {"os": [], "country": ["US"], "environment": [1], "daysHours": []},
                               f"Used-up {level}-{slot}")
                cmd("SET", f"TOVIRAFCA_{sid}", "adscount=3")
                cmd("SET", f"TOVIRAFCU_{sid}", f"start={FLIGHT_START}-end=0-impcount=3-count=Expire")
            else:
                why, target = LOSING_TARGETS[loser % len(LOSING_TARGETS)]
                pacing = ("even", 48_000, "day") if loser % 2 else ("asap", 90_000, "month")
                sid = campaign(level, slot, kind, price, capping(*pacing), target, f"Not {why} {level}-{slot}")
            loser += 1
            ids.append(sid)
        levels[f"priority_{level}"] = json.dumps([{"adsourceid": i} for i in ids])
    hset(f"adunit_adsource_{ADUNIT}", levels)

    sys.stdout.buffer.write(b"".join(out))
    with open(facts_path, "w") as f:
        f.write(f"tag_id={TAG}\nwinner_id={winner}\nwinner_file={winner_file}\nvisitor_ip={VISITOR_IP}\n")


if __name__ == "__main__":
    main()
