"""Many idle TLS connections against the connection limit, and the server's
memory across a load phase."""

import concurrent.futures
import resource
import socket
import time
import unittest
import uuid

from harness import Server, closed_by_server, signed_target

IDLE = 2000


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def sanitized(pid):
    with open(f"/proc/{pid}/maps") as maps:
        return "libasan" in maps.read()


class ConnectionFaultTest(unittest.TestCase):
    def setUp(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        self.saved = (soft, hard)
        if hard != resource.RLIM_INFINITY and hard < IDLE + 500:
            self.skipTest(f"the file limit ({hard}) is below {IDLE + 500}")
        # The server inherits it.
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, IDLE + 500), hard))

    def tearDown(self):
        resource.setrlimit(resource.RLIMIT_NOFILE, self.saved)

    def test_idle_tls_connections_beyond_the_limit_are_closed_and_requests_still_served(self):
        server = Server(settings={"http_max_connections": str(IDLE + 10),
                                  "http_read_timeout_ms": "60000"}).start()
        idle = []
        try:
            context = server.tls_context()
            for _ in range(IDLE):
                sock = socket.create_connection(("127.0.0.1", server.port), timeout=10)
                idle.append(context.wrap_socket(sock, server_hostname="localhost"))
            # Ten places are left: requests take them one at a time.
            for _ in range(20):
                self.assertEqual(server.get("/")[0], 200)
            # Past the limit, connections are closed at accept.
            extra = [socket.create_connection(("127.0.0.1", server.port), timeout=3) for _ in range(30)]
            self.assertGreaterEqual(sum(closed_by_server(s) for s in extra), 20)
            for s in extra:
                s.close()
            # The idle ones are still open: the server keeps them until their
            # read time-out.
            for sock in idle[:50]:
                sock.settimeout(0.01)
                self.assertFalse(closed_by_server(sock))
            for sock in idle:
                sock.close()
            idle = []
            time.sleep(0.5)
            self.assertEqual(server.get("/")[0], 200)
            self.assertIsNone(server.proc.poll())
        finally:
            for sock in idle:
                sock.close()
            server.stop()

    def test_memory_stays_bounded_under_load(self):
        server = Server().start()
        try:
            body = b"x" * 512 * 1024

            def one(i):
                # Large bodies too: whatever the answer, they must not stay.
                if i % 4 == 0:
                    server.request("POST", "/", body=body)
                    return 200
                return server.get(signed_target(f"/Ad_Request?req_id={uuid.uuid4()}&req_count=1"))[0]

            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                list(pool.map(one, range(200)))  # warm-up: pools and caches reach their size
                before = rss_kib(server.proc.pid)
                statuses = list(pool.map(one, range(2000)))
            after = rss_kib(server.proc.pid)
            self.assertEqual(set(statuses), {200})
            # AddressSanitizer keeps freed memory in its quarantine (up to
            # 256 MiB) by design, so the bound says nothing in that build.
            if not sanitized(server.proc.pid):
                self.assertLess(after - before, 64 * 1024, f"RSS {before} KiB -> {after} KiB")
            self.assertIsNone(server.proc.poll())
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main()
