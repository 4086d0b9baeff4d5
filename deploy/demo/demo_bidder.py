"""The demo Prebid bidder: answers the platform's Prebid.js adapter
("tovira", web/prebid/toviraBidAdapter.js) as an ad server's "/Adapter" does,
over HTTPS on loopback, so that a Prebid page's auction has a real bidder.

    python3 deploy/demo/demo_bidder.py PORT CERT KEY [PRICES]

PRICES is a JSON object from the bid parameter "tag_id" to a price in US
dollars, or to {"price": ..., "vast": VAST document} for a video bid; a tag
id it does not list gets no bid (an empty answer). Without
it, the demo catalogue's two Prebid sources are answered: the first-look
source never bids, the open-auction source bids 1.5. Every answered request
is printed as one JSON line on standard output."""

import html
import http.server
import json
import sys
import urllib.parse

from demo_ssp import https_server

DEMO_PRICES = {"52b65f1f-3248-486d-ba1b-ffab1fdae006": 1.5}
# The advertiser's landing page that the bidder's creative links to: the
# sponsored placement's campaign in the demo catalogue ("Hanbit Plus
# sponsored", its clickthrough), bought here through header bidding.
LANDING = "https://www.hanbit-media.example/plus?utm_source=tovira&utm_medium=header-bidding"


def creative(price):
    return (f"<a id=\"demo-bidder-ad\" href=\"{html.escape(LANDING)}\" target=\"_blank\" rel=\"noopener\" "
            "style=\"display:flex;flex-direction:column;align-items:center;justify-content:center;"
            "width:300px;height:250px;background:#6a1b9a;color:#fff;font:bold 20px sans-serif;"
            "text-decoration:none;\">"
            f"<span>Demo Prebid bidder</span><span id=\"demo-bidder-price\">{html.escape(str(price))} USD</span>"
            "</a>")


def answer(query, prices):
    """The answer body for one adapter request, or "" for no bid."""
    tag = query.get("tag_id", [""])[0]
    price = prices.get(tag)
    imp = json.loads(query["imp"][0])[0]
    if price is None:
        return ""
    adm = creative(price)
    if isinstance(price, dict):
        price, adm = price["price"], price["vast"]
    bid = {"id": query["id"][0], "impid": imp["bidId"], "price": price, "w": 300, "h": 250,
           "adm": adm, "adid": tag, "crid": tag, "adomain": ["hanbit-media.example"]}
    return json.dumps({"id": query["id"][0], "seatbid": [{"bid": [bid], "seat": "demo"}], "cur": "USD"})


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        try:
            body = answer(query, self.server.prices).encode() if url.path == "/Adapter" else b""
        except (ValueError, KeyError, IndexError, TypeError):
            body = b""
        print(json.dumps({"path": url.path, "tag_id": query.get("tag_id", [""])[0], "bid": bool(body)}), flush=True)
        self.send_response_only(200, "OK")
        origin = self.headers.get("Origin")
        # The adapter sends the visitor's cookies along: the answer names the
        # page's origin, never "*".
        if origin:
            self.send_header("Access-Control-Allow-Origin", origin)
            self.send_header("Access-Control-Allow-Credentials", "true")
            self.send_header("Vary", "Origin")
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    port, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    server = https_server(Handler, port, cert, key)
    server.prices = json.loads(sys.argv[4]) if len(sys.argv) > 4 else DEMO_PRICES
    server.serve_forever()


if __name__ == "__main__":
    main()
