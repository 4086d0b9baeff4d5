"""The demo SSP service: answers every bid request of the demo catalogue's
RTB source with one banner bid, over HTTPS on loopback.

    python3 deploy/demo/demo_ssp.py PORT CERT KEY

The bid is priced 1.2 in the request's currency (above the demo source's
floor of 0.8), sized by the request's first banner format, and bills
through a pixel that goes nowhere."""

import http.server
import json
import socketserver
import ssl
import sys


def answer(request):
    imp = request["imp"][0]
    formats = imp.get("banner", {}).get("format") or [{"w": 300, "h": 250}]
    w, h = formats[0].get("w", 300), formats[0].get("h", 250)
    adm = (f"<div style=\"width:{w}px;height:{h}px;background:#1d4f91;color:#fff;"
           "font:bold 20px sans-serif;display:flex;align-items:center;justify-content:center;\">"
           "Demo SSP banner</div>")
    bid = {"id": "demo-bid", "impid": imp["id"], "price": 1.2, "adid": "demo-ad", "adm": adm,
           "burl": "https://127.0.0.1:8445/lib/blank.gif?price=${AUCTION_PRICE}", "w": w, "h": h,
           "adomain": ["demo-ssp.example"]}
    response = {"id": request["id"], "bidid": "demo-bidid", "cur": (request.get("cur") or ["USD"])[0],
                "seatbid": [{"bid": [bid], "seat": "demo"}]}
    return {"ads": {"Bidderid": 1, "at": 1, "Response": response}}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        try:
            request = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))))
            body = json.dumps(answer(request)).encode()
            self.send_response_only(200, "OK")
        except (ValueError, KeyError, IndexError, TypeError):
            body = b""
            self.send_response_only(204, "No Content")
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def https_server(handler, port, cert, key):
    """A threaded HTTPS server on loopback, not yet serving."""
    server = Server(("127.0.0.1", port), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


def main():
    port, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    https_server(Handler, port, cert, key).serve_forever()


if __name__ == "__main__":
    main()
