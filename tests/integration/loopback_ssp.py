"""A loopback SSP service for the tests: plain HTTP on 127.0.0.1, one thread
per connection, keep-alive. Each bid request names the behaviour it wants
through its `dsp[0].end_url` ("http://ssp.test/<case>"); the service keeps
every request body as received."""

import http.server
import json
import socketserver
import threading
import time


class LoopbackSsp:
    def __init__(self, answers):
        """`answers` maps a case name to a function (request JSON) ->
        (status line text, body bytes) or to the special values "close" (drop
        the connection unanswered) and "hang" (never answer)."""
        self.answers = answers
        self.received = []  # (case, raw body text)
        self.notices = []  # paths of the notices (GET) received
        self.lock = threading.Lock()
        ssp = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                # Win and billing notices: kept with their path, answered at once.
                with ssp.lock:
                    ssp.notices.append(self.path)
                self.send_response_only(200, "OK")
                self.send_header("Content-Length", "0")
                self.end_headers()

            def do_POST(self):
                raw = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
                body = json.loads(raw)
                case = body["dsp"][0]["end_url"].rsplit("/", 1)[-1]
                with ssp.lock:
                    ssp.received.append((case, raw, dict(self.headers)))
                answer = ssp.answers[case]
                if answer == "close":
                    self.close_connection = True
                    return
                if answer == "hang":
                    time.sleep(5)
                    self.close_connection = True
                    return
                status, reason, payload = answer(body)
                self.send_response_only(status, reason)
                self.send_header("Content-Length", str(len(payload)))
                self.send_header("Content-Type", "application/json")
                self.end_headers()
                self.wfile.write(payload)

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}/bid"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def bodies(self, case):
        with self.lock:
            return [raw for c, raw, _ in self.received if c == case]

    def notices_with(self, text):
        with self.lock:
            return [path for path in self.notices if text in path]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def bid_answer(price, cur="USD", adm="<b>ad</b>", at=1, w=300, h=250, syncurls=None, extra=None, **bid):
    """A 200 answer with one seat and one bid."""
    def answer(request):
        one = {"id": "b1", "impid": request["imp"][0]["id"], "price": price, "adid": "ad-7",
               "adm": adm, "burl": "https://bill.ssp.test/b?p=${AUCTION_PRICE}", "w": w, "h": h}
        one.update(bid)
        response = {"id": request["id"], "bidid": "bid-9", "cur": cur,
                    "seatbid": [{"bid": [one], "seat": "s1"}]}
        if syncurls is not None:
            response["ext"] = {"syncurls": syncurls}
        ads = {"Bidderid": 77, "at": at, "seconBidBuffer": 3, "Response": response}
        ads.update(extra or {})
        return 200, "OK", json.dumps({"ads": ads}).encode()
    return answer
