"""The HTTP/1.1 message rules of the public listener, tried with raw
requests over TLS: status line and headers of each answer, and a server that
serves the next connection after each."""

import email.utils
import socket
import time
import unittest

from harness import Server


def parse_answer(data):
    """(status, [(name, value)], body) of one raw answer."""
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1]) if lines[0].startswith("HTTP/1.1 ") else None
    headers = [tuple(part.strip() for part in line.split(":", 1)) for line in lines[1:] if ":" in line]
    return status, headers, body


def first(headers, name):
    for key, value in headers:
        if key.lower() == name.lower():
            return value
    return None


class Http11Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The user syncs here say nothing of the GDPR ("signals": read as outside it).
        cls.server = Server(settings={"http_max_header_bytes": "8192", "http_max_body_bytes": "65536",
                                      "http_read_timeout_ms": "5000", "privacy_rule": "signals"}).start()
        cls.addClassCleanup(cls.server.stop)

    def connect(self):
        sock = socket.create_connection(("127.0.0.1", self.server.port), timeout=10)
        return self.server.tls_context().wrap_socket(sock, server_hostname="localhost")

    @staticmethod
    def read_until(tls, marker):
        data = b""
        while marker not in data:
            chunk = tls.recv(65536)
            if not chunk:
                break
            data += chunk
        return data

    @staticmethod
    def read_to_end(tls):
        data = b""
        try:
            while chunk := tls.recv(65536):
                data += chunk
        except ConnectionError:
            pass
        return data

    def exchange(self, raw):
        reply = self.server.raw(raw, read_timeout=10)
        self.assertTrue(reply, f"no answer to {raw[:80]!r}")
        return parse_answer(reply)

    def assert_serves_next(self):
        self.assertEqual(self.exchange(b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")[0], 200)

    def test_request_rules(self):
        port = self.server.port
        big_target = b"/AdAsync?x=" + b"a" * 65536
        cases = [
            # request, status, headers that must be there (None: absent)
            (b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", 200, {"Connection": "close"}),
            (b"GET / HTTP/1.0\r\n\r\n", 200, {}),
            (b"GET /nowhere HTTP/1.1\r\nHost: localhost\r\n\r\n", 404, {}),
            # Host: missing, twice, not a host.
            (b"GET / HTTP/1.1\r\n\r\n", 400, {}),
            (b"GET / HTTP/1.1\r\nHost: localhost\r\nHost: other\r\n\r\n", 400, {}),
            (b"GET / HTTP/1.1\r\nHost: bad host\r\n\r\n", 400, {}),
            (b"GET / HTTP/1.1\r\nHost: user@localhost\r\n\r\n", 400, {}),
            (b"GET / HTTP/1.1\r\nHost: localhost:44x\r\n\r\n", 400, {}),
            (b"GET / HTTP/1.0\r\nHost: a/b\r\n\r\n", 400, {}),
            (b"GET / HTTP/1.1\r\nHost: [::1]:8443\r\n\r\n", 200, {}),
            # Absolute form: the route of its path; the asterisk form.
            (f"GET https://localhost:{port}/usersync?UID=abs HTTP/1.1\r\nHost: x\r\n\r\n".encode(), 200,
             {"Set-Cookie": "b_id=abs; "}),
            (b"GET HTTP://LOCALHOST/ HTTP/1.1\r\nHost: localhost\r\n\r\n", 200, {}),
            (b"GET https://localhost HTTP/1.1\r\nHost: localhost\r\n\r\n", 200, {}),
            (b"GET ftp://localhost/ HTTP/1.1\r\nHost: localhost\r\n\r\n", 400, {}),
            (b"GET https://u@localhost/ HTTP/1.1\r\nHost: localhost\r\n\r\n", 400, {}),
            (b"OPTIONS * HTTP/1.1\r\nHost: localhost\r\n\r\n", 200, {"Allow": "GET, POST"}),
            (b"GET * HTTP/1.1\r\nHost: localhost\r\n\r\n", 400, {"Location": None}),
            (b"CONNECT localhost:443 HTTP/1.1\r\nHost: localhost:443\r\n\r\n", 400, {}),
            # 405 names what the path takes; HEAD is refused as the README says.
            (b"POST /AdAsync HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n", 405, {"Allow": "GET"}),
            (b"GET /Rtb_Req HTTP/1.1\r\nHost: localhost\r\n\r\n", 405, {"Allow": "POST"}),
            (b"HEAD / HTTP/1.1\r\nHost: localhost\r\n\r\n", 405, {"Allow": "GET"}),
            (b"OPTIONS /Impression HTTP/1.1\r\nHost: localhost\r\n\r\n", 405, {"Allow": "GET"}),
            # An overlong target against an oversized header block.
            (b"GET " + big_target + b" HTTP/1.1\r\nHost: localhost\r\n\r\n", 414, {}),
            (b"GET / HTTP/1.1\r\nHost: localhost\r\nX-Big: " + b"a" * 9000 + b"\r\n\r\n", 431, {}),
            # Transfer codings: only a final chunked.
            (b"POST / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
             405, {}),
            (b"POST / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked, identity\r\n\r\n", 400, {}),
            (b"POST / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: gzip\r\n\r\n", 400, {}),
            (b"POST / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501, {}),
            (b"POST / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: x-unknown\r\n"
             b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501, {}),
            (b"POST / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked;x=1\r\n\r\n0\r\n\r\n", 400, {}),
            (b"POST / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: ,\r\n\r\n", 400, {}),
            (b"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, {}),
            (b"POST / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
             400, {}),
            # Fragments never reach a handler; escaped paths route once decoded.
            (b"GET /usersync?UID=abc#frag HTTP/1.1\r\nHost: localhost\r\n\r\n", 200, {"Set-Cookie": "b_id=abc; "}),
            (b"GET /usersync#x?UID=abc HTTP/1.1\r\nHost: localhost\r\n\r\n", 200, {"Set-Cookie": "b_id=; "}),
            (b"GET /%75ser%73ync?UID=enc HTTP/1.1\r\nHost: localhost\r\n\r\n", 200, {"Set-Cookie": "b_id=enc; "}),
            (b"GET /%2e%2e/usersync?UID=1 HTTP/1.1\r\nHost: localhost\r\n\r\n", 301,
             {"Location": "/usersync?UID=1"}),
            (b"GET //a%3Fb%25c HTTP/1.1\r\nHost: localhost\r\n\r\n", 301, {"Location": "/a%3Fb%25c"}),
            (b"GET /x/..%2FAdAsync HTTP/1.1\r\nHost: localhost\r\n\r\n", 400, {}),
            (b"GET /Ad%00Async HTTP/1.1\r\nHost: localhost\r\n\r\n", 400, {}),
            (b"GET /%zz HTTP/1.1\r\nHost: localhost\r\n\r\n", 400, {}),
            (b"GET / HTTP/2.0\r\nHost: localhost\r\n\r\n", 505, {}),
            (b"GET / HTTP/1.x\r\nHost: localhost\r\n\r\n", 400, {}),
        ]
        for raw, status, expected in cases:
            with self.subTest(request=raw[:90]):
                got, headers, _ = self.exchange(raw)
                self.assertEqual(got, status)
                self.assertEqual(first(headers, "Connection"), "close")
                date = first(headers, "Date")
                self.assertIsNotNone(date)
                self.assertLess(abs(email.utils.parsedate_to_datetime(date).timestamp() - time.time()), 120)
                self.assertTrue(date.endswith(" GMT"), date)
                for name, value in expected.items():
                    if value is None:
                        self.assertIsNone(first(headers, name))
                    else:
                        self.assertTrue((first(headers, name) or "").startswith(value), (name, headers))
        self.assert_serves_next()

    def test_expect_100_continue(self):
        # Sent 100 before the body of a routed request, then the final answer.
        with self.connect() as tls:
            tls.sendall(b"POST /Rtb_Req HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n"
                        b"Expect: 100-continue\r\n\r\n")
            interim = self.read_until(tls, b"\r\n\r\n")
            self.assertEqual(interim, b"HTTP/1.1 100 Continue\r\n\r\n")
            tls.sendall(b"hello")
            self.assertEqual(parse_answer(self.read_to_end(tls))[0], 200)
        # The final answer at once when the body would be refused anyway.
        cases = [
            (b"POST /Rtb_Req HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100000\r\nExpect: 100-continue\r\n\r\n",
             413),
            (b"POST /nowhere HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n",
             404),
            (b"POST /AdAsync HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n",
             405),
        ]
        for raw, status in cases:
            with self.subTest(request=raw[:40]), self.connect() as tls:
                tls.sendall(raw)
                self.assertEqual(parse_answer(self.read_to_end(tls))[0], status)
        self.assert_serves_next()

    def test_refused_request_is_closed_right_after_its_answer(self):
        # The client keeps its side open: the server's end of the answer must
        # come at once, not after a wait for more of a broken request.
        for raw in (b"GARBAGE\r\n\r\n", b"GET / HTTP/1.1\r\n\r\n",
                    b"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n"):
            with self.subTest(request=raw), self.connect() as tls:
                tls.sendall(raw)
                started = time.monotonic()
                reply = self.read_to_end(tls)
                self.assertEqual(parse_answer(reply)[0], 400)
                self.assertLess(time.monotonic() - started, 0.8)
        self.assert_serves_next()


if __name__ == "__main__":
    unittest.main()
