"""Stopping and signals of the running server: SIGTERM drains requests in
flight and closes connections still without a request, a second signal exits
at once, SIGHUP reopens the logs and reloads the certificate,
SIGPIPE is ignored."""

import concurrent.futures
import http.client
import os
import shutil
import signal
import socket
import ssl
import subprocess
import threading
import time
import unittest
import uuid

from harness import (Server, SilentPeer, clickhouse_query, closed_by_server, free_port, have_services,
                     make_certificate, services_settings, signed_target)


def open_partial_request(server, target):
    """A TLS connection that has sent all of a request but its final CRLF:
    in flight from the server's point of view."""
    sock = socket.create_connection(("127.0.0.1", server.port), timeout=10)
    tls = server.tls_context().wrap_socket(sock, server_hostname="localhost")
    tls.sendall(f"GET {target} HTTP/1.1\r\nHost: localhost\r\n".encode())
    return tls


def read_to_end(tls):
    chunks = []
    while True:
        chunk = tls.recv(65536)
        if not chunk:
            break
        chunks.append(chunk)
    tls.close()
    return b"".join(chunks)


def finish_and_read(tls):
    tls.sendall(b"\r\n")
    return read_to_end(tls)


def admin_probe(port, path):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        connection.request("GET", path)
        answer = connection.getresponse()
        return answer.status, answer.read().decode()
    finally:
        connection.close()


def server_with_late_silent_clickhouse(timeout_ms, **settings):
    """A server whose ClickHouse refuses connections while it starts, then
    accepts them and never answers: a tracking request sent after that stays
    in flight for `timeout_ms`, until its row's insert gives up."""
    port = free_port()
    server = Server(settings={"click_host": "127.0.0.1", "click_port": str(port),
                              "click_timeout_ms": str(timeout_ms), "click_connect_timeout_ms": str(timeout_ms),
                              **settings})
    server.config_spool = os.path.join(server.dir, "log")
    with open(os.path.join(server.dir, "configuration.env"), "a") as f:
        f.write(f"spool_dir={server.config_spool}\n")
    server.start()
    # The local log's directory turns into a file once the server runs: the
    # log cannot take rows, so they go straight to ClickHouse and the
    # request waits for the silent peer.
    shutil.rmtree(server.config_spool)
    with open(server.config_spool, "w") as f:
        f.write("x")
    peer = SilentPeer(port)
    time.sleep(0.5)  # past the recorder's back-off after the refused connection
    return server, peer


def stored_request_ids(ids):
    if not ids:
        return set()
    listed = ",".join(f"toUUID('{i}')" for i in ids)
    rows = clickhouse_query(
        f"SELECT toString(request_id) AS id FROM tv_requests_stats WHERE request_id IN ({listed})")
    return {row["id"] for row in rows}


def wait_probe(port, path, status, timeout=10):
    deadline = time.monotonic() + timeout
    seen = admin_probe(port, path)
    while seen[0] != status and time.monotonic() < deadline:
        time.sleep(0.02)
        seen = admin_probe(port, path)
    return seen


def counter_request(server, rid):
    """One /Ad_Request: "answered" with its status, "refused" when the
    connection or its handshake failed before the request was sent (a client
    retries those safely), "unanswered" when the request went out and no
    answer came back."""
    connection = http.client.HTTPSConnection("127.0.0.1", server.port, timeout=20,
                                             context=server.tls_context())
    try:
        try:
            connection.connect()
        except (OSError, ssl.SSLError):
            return "refused", None
        try:
            connection.request("GET", signed_target(f"/Ad_Request?req_id={rid}&req_count=1"))
            answer = connection.getresponse()
            answer.read()
            return "answered", answer.status
        except (OSError, ssl.SSLError, http.client.HTTPException):
            return "unanswered", None
    finally:
        connection.close()


def send_head_and_part_of_body(server, target, body, sent):
    sock = socket.create_connection(("127.0.0.1", server.port), timeout=20)
    tls = server.tls_context().wrap_socket(sock, server_hostname="localhost")
    tls.sendall(f"POST {target} HTTP/1.1\r\nHost: localhost\r\nContent-Length: {len(body)}\r\n\r\n".encode()
                + body[:sent])
    return tls


@unittest.skipUnless(have_services(), "needs the test ClickHouse (scripts/test.sh starts it)")
class DrainTest(unittest.TestCase):
    def test_sigterm_under_load_keeps_serving_for_the_delay_and_answers_every_request_it_took(self):
        admin_port = free_port()
        server = Server(settings={**services_settings(), "shutdown_delay_ms": "3000",
                                  "admin_addr": f"127.0.0.1:{admin_port}"}).start()
        try:
            self.assertEqual(wait_probe(admin_port, "/readyz", 200)[0], 200)
            stop = threading.Event()
            results = []
            lock = threading.Lock()

            def client():
                while not stop.is_set():
                    rid = str(uuid.uuid4())
                    outcome, status = counter_request(server, rid)
                    with lock:
                        results.append((time.monotonic(), rid, outcome, status))

            threads = [threading.Thread(target=client) for _ in range(8)]
            for t in threads:
                t.start()
            time.sleep(0.5)
            signalled = time.monotonic()
            server.proc.send_signal(signal.SIGTERM)
            # The load balancer's health check sees the node leave at once,
            # while the node still serves what reaches it.
            self.assertEqual(wait_probe(admin_port, "/readyz", 503, timeout=2), (503, "not ready: stopping\n"))
            self.assertEqual(server.get("/")[0], 200)
            self.assertEqual(server.wait_exit(timeout=30), 0)
            stop.set()
            for t in threads:
                t.join()

            self.assertEqual([r for r in results if r[2] == "unanswered"], [])
            self.assertTrue(all(status == 200 for _, _, outcome, status in results if outcome == "answered"))
            answered_in_delay = [r for r in results
                                 if r[2] == "answered" and signalled + 0.2 < r[0] < signalled + 2.8]
            self.assertGreater(len(answered_in_delay), 0, "served during the delay")
            self.assertTrue(any(r[2] == "refused" for r in results), "the listener closed after the delay")
            answered = [rid for _, rid, outcome, _ in results if outcome == "answered"]
            self.assertEqual(stored_request_ids(answered), set(answered))
            self.assertIn("SIGTERM: stopping", server.read_stdout())
        finally:
            stop.set()
            server.stop()

    def test_request_whose_body_is_arriving_at_sigterm_is_read_answered_and_stored(self):
        server = Server(settings=services_settings()).start()
        try:
            rid = str(uuid.uuid4())
            body = b'{"id":"' + rid.encode() + b'","imp":[' + b'{"x":1},' * 200 + b'{"x":2}]}'
            tls = send_head_and_part_of_body(server, signed_target(f"/Rtb_Req?req_id={rid}"), body, len(body) // 2)
            time.sleep(0.3)
            server.proc.send_signal(signal.SIGTERM)
            time.sleep(0.5)
            self.assertIsNone(server.proc.poll(), "the request in flight holds the stop")
            tls.sendall(body[len(body) // 2:])
            reply = read_to_end(tls)
            self.assertTrue(reply.startswith(b"HTTP/1.1 200"), reply[:200])
            self.assertEqual(server.wait_exit(timeout=20), 0)
            rows = clickhouse_query(f"SELECT data FROM tv_rtb_requests WHERE request_id = toUUID('{rid}')")
            self.assertEqual(len(rows), 1)
        finally:
            server.stop()

    def test_drain_time_that_cuts_a_request_exits_non_zero(self):
        server = Server(settings={**services_settings(), "shutdown_drain_ms": "500",
                                  "http_read_timeout_ms": "30000"}).start()
        try:
            held = send_head_and_part_of_body(server, signed_target(f"/Rtb_Req?req_id={uuid.uuid4()}"), b"x" * 100, 10)
            time.sleep(0.3)
            server.proc.send_signal(signal.SIGTERM)
            self.assertEqual(server.wait_exit(timeout=15), 1)
            self.assertIn("cut by the drain time", server.read_stdout())
            held.close()
        finally:
            server.stop()


class StopTest(unittest.TestCase):
    def test_stop_closes_connections_without_a_request_and_answers_the_one_in_flight(self):
        admin_port = free_port()
        server, peer = server_with_late_silent_clickhouse(3000, http_read_timeout_ms="30000",
                                                          shutdown_drain_ms="30000",
                                                          admin_addr=f"127.0.0.1:{admin_port}")
        try:
            in_flight = open_partial_request(server, signed_target(f"/Ad_Request?req_id={uuid.uuid4()}&req_count=1"))
            in_flight.sendall(b"\r\n")
            # Idle: before the TLS handshake, after it, and with half a request.
            idle = [socket.create_connection(("127.0.0.1", server.port), timeout=3) for _ in range(10)]
            idle += [server.tls_context().wrap_socket(socket.create_connection(("127.0.0.1", server.port)),
                                                      server_hostname="localhost") for _ in range(10)]
            idle += [open_partial_request(server, "/") for _ in range(5)]
            for sock in idle:
                sock.settimeout(5)
            time.sleep(0.5)
            started = time.time()
            server.proc.send_signal(signal.SIGTERM)
            # They get a short last call once the listener closes.
            self.assertTrue(all(closed_by_server(sock) for sock in idle))
            self.assertLess(time.time() - started, 4)
            self.assertIsNone(server.proc.poll(), "the request in flight is still running")
            # While it drains, the load balancer is told to send nothing more.
            self.assertEqual(admin_probe(admin_port, "/readyz"), (503, "not ready: listener closed\n"))
            self.assertEqual(admin_probe(admin_port, "/healthz"), (200, "ok\n"))
            reply = read_to_end(in_flight)
            self.assertTrue(reply.startswith(b"HTTP/1.1 200"), reply[:200])
            self.assertEqual(server.wait_exit(timeout=15), 0)
            self.assertLess(time.time() - started, 10, "well under the drain time and the read time-out")
            for sock in idle:
                sock.close()
        finally:
            server.stop()
            peer.close()

    def test_second_signal_exits_at_once(self):
        server, peer = server_with_late_silent_clickhouse(6000, shutdown_drain_ms="30000")
        try:
            held = open_partial_request(server, signed_target(f"/Ad_Request?req_id={uuid.uuid4()}&req_count=1"))
            held.sendall(b"\r\n")
            time.sleep(0.3)
            server.proc.send_signal(signal.SIGINT)
            time.sleep(0.3)
            self.assertIsNone(server.proc.poll(), "the first signal waits for the request in flight")
            started = time.time()
            server.proc.send_signal(signal.SIGINT)
            self.assertEqual(server.wait_exit(timeout=5), 1)
            self.assertLess(time.time() - started, 3)
            held.close()
        finally:
            server.stop()
            peer.close()


class SignalTest(unittest.TestCase):
    def test_sighup_reopens_both_logs_and_reloads_the_certificate(self):
        server = Server().start()
        try:
            logs = [os.path.join(server.home, "log", name) for name in ("app.log", "ssp.log")]
            for path in logs:
                self.assertTrue(os.path.exists(path))
                os.rename(path, path + ".1")
            before = ssl.get_server_certificate(("127.0.0.1", server.port))
            # A connection accepted with the old certificate is still served.
            held = open_partial_request(server, "/")
            next_dir = os.path.join(server.dir, "next")
            os.makedirs(next_dir)
            new_cert, new_key = make_certificate(next_dir)
            shutil.copy(new_cert, server.cert)
            shutil.copy(new_key, server.key)

            server.proc.send_signal(signal.SIGHUP)
            deadline = time.time() + 5
            while time.time() < deadline and not all(os.path.exists(p) for p in logs):
                time.sleep(0.05)
            for path in logs:
                self.assertTrue(os.path.exists(path), path)
            self.assertTrue(finish_and_read(held).startswith(b"HTTP/1.1 200"))
            after = ssl.get_server_certificate(("127.0.0.1", server.port))
            self.assertNotEqual(before, after)
            self.assertEqual(server.get("/")[0], 200)  # verified against the new certificate
            self.assertIsNone(server.proc.poll())
        finally:
            server.stop()

    def test_closed_stdout_pipe_does_not_end_the_server(self):
        server = Server()
        server.stdout = open(os.path.join(server.dir, "unused.log"), "w+")
        server.stderr = open(os.path.join(server.dir, "stderr.log"), "w+")
        server.proc = subprocess.Popen([os.environ["TOVIRA_BIN"]], cwd=server.dir, env=server.env,
                                       stdout=subprocess.PIPE, stderr=server.stderr)
        try:
            server.wait_ready()
            server.proc.stdout.close()
            for _ in range(3):
                # Each of these prints a line to standard output.
                self.assertEqual(server.get(signed_target("/Impression?won_price=-1"))[0], 200)
                time.sleep(0.1)
            self.assertIsNone(server.proc.poll())
            self.assertEqual(server.get("/")[0], 200)
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main()
