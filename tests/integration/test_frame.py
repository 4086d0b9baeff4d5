"""Routing, headers, TLS and bad input of the running server."""

import socket
import ssl
import time
import unittest

from harness import Server, have_services, header, header_values, services_settings

TOKEN = "loaderio-c3d8e17f05a9b2d6e4f10a7c9b3e5d82"


class FrameTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The test Redis answers, so an unknown tag is the catalogue's answer
        # ("invalid syntax"), not an outage.
        cls.server = Server(settings={
            **services_settings(),
            "http_handshake_timeout_ms": "1000",
            "http_read_timeout_ms": "1000",
            "http_max_header_bytes": "8192",
            "http_max_body_bytes": "65536",
            # Pages of these origins may call with the visitor's cookies.
            "cors_allowed_origins": "https://news.example, https://pub.example:8080",
            # User syncs here say nothing of the GDPR: read as outside it.
            "privacy_rule": "signals",
        }).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_routing_table(self):
        cases = [
            # method, target, status, body (None: not checked)
            ("GET", "/", 200, None),
            ("GET", "/index.html", 404, b"404 page not found\n"),
            ("GET", "/AdAsync/", 404, b"404 page not found\n"),
            ("POST", "/AdAsync", 405, b""),
            ("OPTIONS", "/AdAsync", 405, b""),
            ("OPTIONS", "/VastGen", 405, b""),
            ("HEAD", "/", 405, b""),
            ("PUT", "/usersync", 405, b""),
            ("GET", f"/{TOKEN}.txt", 200, TOKEN.encode()),
            ("GET", f"/{TOKEN}.txt?x=1", 200, TOKEN.encode()),
        ]
        for method, target, status, body in cases:
            with self.subTest(method=method, target=target):
                got_status, headers, got_body = self.server.request(method, target)
                self.assertEqual(got_status, status)
                if body is not None and method != "HEAD":
                    self.assertEqual(got_body, body)
                self.assertEqual(header(headers, "Connection"), "close")

    def test_status_page_and_token_content_types(self):
        status, headers, body = self.server.get("/")
        self.assertEqual(status, 200)
        self.assertEqual(header(headers, "Content-Type"), "text/html; charset=utf-8")
        self.assertIn(b"<title>Ad Delivery System</title>", body)
        self.assertIn(b"<h1>Tovira Ad Delivery Server Started</h1>", body)
        status, headers, body = self.server.get(f"/{TOKEN}.txt")
        self.assertEqual(len(body), 41)
        self.assertEqual(header(headers, "Content-Type"), "text/plain; charset=utf-8")

    def test_unclean_paths_redirect_with_query_kept(self):
        cases = [
            ("//AdAsync?tagid=1", "/AdAsync?tagid=1"),
            ("/./VastGen", "/VastGen"),
            ("/x/../AdAsync?a=b&c=d", "/AdAsync?a=b&c=d"),
            ("/usersync//", "/usersync/"),
            # A browser reads a backslash as "/": "/\evil.example" would leave the host.
            ("//\\evil.example", "/%5Cevil.example"),
            ("/a/..//\\\\evil.example/?q=\\", "/%5C%5Cevil.example/?q=\\"),
        ]
        for target, location in cases:
            with self.subTest(target=target):
                status, headers, _ = self.server.get(target)
                self.assertEqual(status, 301)
                self.assertEqual(header(headers, "Location"), location)
                self.assertEqual(header(headers, "Connection"), "close")

    @unittest.skipUnless(have_services(), "needs the test Redis and ClickHouse")
    def test_delivery_content_types_and_origins(self):
        page = "https://pub.example:8080/article?id=3"
        referer = "https://news.example/home"
        cases = [
            # target, request headers, content type, allow-origin
            (f"/AdAsync?loc={page}", {"Referer": referer}, "text/html; charset=utf-8",
             "https://news.example"),
            (f"/AdAsync?viewenable=yes&loc={page}", {}, "application/json; charset=utf-8", "://"),
            # A Referer that does not parse leaves the origin of "loc".
            (f"/AdAsync?loc={page}", {"Referer": "1http://x"}, "text/html; charset=utf-8",
             "https://pub.example:8080"),
            ("/VastGen", {"Referer": referer}, "text/xml; charset=utf-8", "https://news.example"),
            (f"/VastGen?loc={page}", {}, "text/xml; charset=utf-8", "://"),
            ("/Adapter", {"Referer": referer}, "text/json; charset=utf-8", "://"),
            (f"/Adapter?loc={page}", {"Referer": referer}, "text/json; charset=utf-8",
             "https://pub.example:8080"),
            (f"/VideoVast?loc={page}", {"Referer": referer}, "application/json; charset=utf-8",
             "https://pub.example:8080"),
            ("/tptres", {"Referer": referer}, "text/html; charset=utf-8", "https://news.example"),
            # Any other page may read the answer, but not with credentials.
            ("/tptres", {"Referer": "https://evil.example/x"}, "text/html; charset=utf-8", "https://evil.example"),
            ("/tptres", {"Referer": "https://news.example.evil.example/"}, "text/html; charset=utf-8",
             "https://news.example.evil.example"),
        ]
        for target, headers, content_type, origin in cases:
            with self.subTest(target=target, headers=headers):
                status, got, _ = self.server.get(target, headers=headers)
                self.assertEqual(status, 200)
                self.assertEqual(header(got, "Content-Type"), content_type)
                self.assertEqual(header(got, "Access-Control-Allow-Origin"), origin)
                # Credentials for an allowed origin only, never for one taken
                # as sent ("://" and "*" never match).
                self.assertEqual(header(got, "Access-Control-Allow-Credentials"),
                                 "true" if origin in ("https://news.example", "https://pub.example:8080") else None)
                self.assertEqual(header(got, "Access-Control-Allow-Methods"),
                                 "POST, GET, OPTIONS, PUT, DELETE")
                self.assertEqual(header(got, "Access-Control-Allow-Headers"),
                                 "Accept, Content-Type, Content-Length, Accept-Encoding, "
                                 "Authorization,X-CSRF-Token")
                self.assertEqual(header(got, "Access-Control-Expose-Headers"), "Authorization")

    def test_tptres_tag(self):
        _, _, body = self.server.get("/tptres")
        text = body.decode()
        self.assertTrue(text.startswith("<ins class='dcmads'"))
        for piece in ("display:inline-block;width:300px;height:250px", "data-dcm-rendering-mode='script'",
                      "data-dcm-https-only", "[APIFRAMEWORKS]", "[OMIDPARTNER]", "${GDPR}",
                      "${GDPR_CONSENT_755}", "${ADDTL_CONSENT}", "data-dcm-ltd='false'",
                      "data-dcm-resettable-device-id=''", "data-dcm-app-id=''", "<script src="):
            self.assertIn(piece, text)

    def test_usersync_cookie(self):
        status, headers, body = self.server.get("/usersync?UID=abc-123")
        self.assertEqual((status, body), (200, b""))
        self.assertIsNone(header(headers, "Access-Control-Allow-Origin"))
        cookie = header(headers, "Set-Cookie")
        parts = cookie.split("; ")
        self.assertEqual(parts[0], "b_id=abc-123")
        self.assertIn("Path=/", parts)
        self.assertIn("Domain=.tovira.com", parts)
        self.assertIn("Secure", parts)
        self.assertIn("SameSite=None", parts)
        self.assertNotIn("HttpOnly", parts)
        self.assertFalse(any(p.startswith("Max-Age") for p in parts))
        expires = [p for p in parts if p.startswith("Expires=")][0][len("Expires="):]
        left = time.mktime(time.strptime(expires, "%a, %d %b %Y %H:%M:%S GMT")) - time.mktime(time.gmtime())
        self.assertAlmostEqual(left / 86400, 365, delta=1)

        # No UID: an empty value. A browser that kept the cookie: nothing set.
        _, headers, _ = self.server.get("/usersync")
        self.assertTrue(header(headers, "Set-Cookie").startswith("b_id=; "))
        _, headers, _ = self.server.get("/usersync?UID=other", headers={"Cookie": "a=1; b_id=abc-123"})
        self.assertEqual(header_values(headers, "Set-Cookie"), [])

    def test_usersync_uid_cannot_add_cookie_attributes(self):
        _, headers, _ = self.server.get("/usersync?UID=x%3B%20Domain%3Devil.example%0D%0AX-Evil:%201")
        cookie = header(headers, "Set-Cookie")
        self.assertTrue(cookie.startswith('b_id="x Domain=evil.exampleX-Evil: 1"; Path=/;'), cookie)
        self.assertIsNone(header(headers, "X-Evil"))

    def test_tls_versions(self):
        for version in (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3):
            with self.subTest(version=version):
                ctx = self.server.tls_context(minimum=version, maximum=version)
                status, _, _ = self.server.request("GET", "/", context=ctx)
                self.assertEqual(status, 200)
        # TLS 1.2 offers forward-secret AEAD suites only.
        for ciphers, accepted in (("ECDHE-ECDSA-AES128-GCM-SHA256", True),
                                  ("ECDHE-ECDSA-CHACHA20-POLY1305", True),
                                  ("ECDHE-ECDSA-AES128-SHA", False),
                                  ("ECDHE-ECDSA-AES256-SHA384", False)):
            with self.subTest(ciphers=ciphers):
                ctx = self.server.tls_context(minimum=ssl.TLSVersion.TLSv1_2, maximum=ssl.TLSVersion.TLSv1_2)
                ctx.set_ciphers(ciphers)
                if accepted:
                    self.assertEqual(self.server.request("GET", "/", context=ctx)[0], 200)
                else:
                    with self.assertRaises((ssl.SSLError, ConnectionError)):
                        self.server.request("GET", "/", context=ctx)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
        ctx.minimum_version = ssl.TLSVersion.TLSv1
        ctx.maximum_version = ssl.TLSVersion.TLSv1_1
        with self.assertRaises((ssl.SSLError, ConnectionError)):
            self.server.request("GET", "/", context=ctx)

    def test_bad_input_is_answered_or_closed_and_server_keeps_serving(self):
        # Malformed request line, oversized headers, oversized body.
        reply = self.server.raw(b"GARBAGE\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 400"), reply)
        reply = self.server.raw(b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 20000 + b"\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 431"), reply)
        reply = self.server.raw(b"POST /AdAsync HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n"
                                + b"a" * 100000)
        self.assertTrue(reply.startswith(b"HTTP/1.1 413"), reply)
        reply = self.server.raw(b"BREW /AdAsync HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertTrue(reply.startswith(b"HTTP/1.1 405"), reply)

        # Plain text on the TLS port, and a client that sends nothing: both
        # closed by the server on its own.
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=5) as sock:
            sock.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
            sock.recv(1024)
        started = time.time()
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=5) as sock:
            self.assertEqual(sock.recv(1024), b"")
        self.assertLess(time.time() - started, 4)
        # A TLS client that never sends its request is dropped too.
        self.assertEqual(self.server.raw(b"", read_timeout=5), b"")

        status, _, _ = self.server.get("/")
        self.assertEqual(status, 200)


if __name__ == "__main__":
    unittest.main()
