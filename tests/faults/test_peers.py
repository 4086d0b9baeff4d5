"""A ClickHouse that accepts TCP but never answers, and a slowloris client:
answers keep coming in bounded time and the server stays up."""

import socket
import time
import unittest
import uuid

from harness import Server, SilentPeer, signed_target


class PeerFaultTest(unittest.TestCase):
    def test_clickhouse_that_never_answers_delays_tracking_by_its_timeout_only(self):
        peer = SilentPeer()
        server = Server(settings={"click_host": "127.0.0.1", "click_port": str(peer.port),
                                  "click_timeout_ms": "500", "click_connect_timeout_ms": "500"}).start()
        try:
            for _ in range(6):
                started = time.time()
                status, _, body = server.get(signed_target(f"/Ad_Request?req_id={uuid.uuid4()}&req_count=1"))
                self.assertEqual((status, body), (200, b""))
                self.assertLess(time.time() - started, 3)
            self.assertIn("clickhouse", server.stdout_with("clickhouse"))
            self.assertIsNone(server.proc.poll())
        finally:
            server.stop()
            peer.close()

    def test_slowloris_client_is_cut_off_and_others_are_served(self):
        server = Server(settings={"http_read_timeout_ms": "1000"}).start()
        try:
            slow = [socket.create_connection(("127.0.0.1", server.port), timeout=10) for _ in range(50)]
            tls = [server.tls_context().wrap_socket(s, server_hostname="localhost") for s in slow]
            started = time.time()
            closed = [False] * len(tls)
            while time.time() - started < 4 and not all(closed):
                for i, conn in enumerate(tls):
                    if closed[i]:
                        continue
                    try:
                        conn.sendall(b"G" if time.time() - started < 0.1 else b"X")
                    except OSError:
                        closed[i] = True
                self.assertEqual(server.get("/")[0], 200)
                time.sleep(0.2)
            self.assertTrue(all(closed), "a client dripping its request is dropped at the read timeout")
            self.assertLess(time.time() - started, 4)
            for conn in tls:
                conn.close()
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main()
