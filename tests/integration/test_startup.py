"""Start-up order, configuration file and log files of the real binary."""

import os
import shutil
import signal
import socket
import tempfile
import time
import unittest

from harness import Server, SilentPeer, make_certificate


class StartupTest(unittest.TestCase):
    def run_until_exit(self, server):
        server.start(wait=False)
        code = server.wait_exit()
        return code, server.read_stdout(), server.read_stderr()

    def test_missing_configuration_file_exits_1(self):
        server = Server(write_config=False, env={"app_port": "127.0.0.1:1", "key_CertFile": "x"})
        try:
            code, out, err = self.run_until_exit(server)
            self.assertEqual(code, 1)
            self.assertRegex(err, r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Error loading configuration.env file\n$")
            self.assertEqual(out, "")
        finally:
            server.stop()

    def test_invalid_setting_exits_1_naming_the_key(self):
        cases = [
            ({"http_read_timeout_ms": "ten"}, {}, 'setting http_read_timeout_ms: "ten" is not a positive integer'),
            ({}, {"redis_port": "70000"}, 'setting redis_port: "70000" is not a port number'),
            ({"file_commonpath": "ads.example/"}, {}, 'setting file_commonpath: "ads.example/" is not an absolute'),
        ]
        for settings, env, message in cases:
            with self.subTest(settings=settings, env=env):
                server = Server(settings=settings, env=env)
                try:
                    code, out, err = self.run_until_exit(server)
                    self.assertEqual(code, 1)
                    self.assertRegex(err, r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ")
                    self.assertIn(message, err)
                    self.assertNotIn("Started", out)
                finally:
                    server.stop()

    def test_command_line(self):
        cases = [
            (["-v"], 2, "flag provided but not defined: -v\nUsage of"),
            (["--verbose=1"], 2, "flag provided but not defined: -verbose\nUsage of"),
            (["-h"], 0, "Usage of"),
            (["-help"], 0, "Usage of"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                server = Server(args=args)
                try:
                    code, out, err = self.run_until_exit(server)
                    self.assertEqual(code, status)
                    self.assertTrue(err.startswith(message), err)
                    self.assertNotIn("Started", out)
                finally:
                    server.stop()

    def test_plain_arguments_are_ignored(self):
        server = Server(args=["extra", "-v"]).start()
        try:
            self.assertEqual(server.get("/")[0], 200)
        finally:
            server.stop()

    def test_environment_wins_over_file_and_log_paths(self):
        server = Server(settings={"app_port": "127.0.0.1:1"})
        server.env["app_port"] = f"127.0.0.1:{server.port}"
        try:
            server.start()
            self.assertEqual(server.get("/")[0], 200)
            self.assertTrue(os.path.isfile(os.path.join(server.home, "log", "ssp.log")))
            self.assertTrue(server.stdout_with("Server Started\n").endswith("\nTovira Ad Delivery Server Started\n"))
            # No Redis configured: each of the three stores that ping Redis at
            # start logs one line, in the log line form.
            with open(os.path.join(server.home, "log", "app.log")) as f:
                lines = f.read().splitlines()
            self.assertEqual(len(lines), 3, lines)
            for line in lines:
                self.assertRegex(line, r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d [a-z_]+\.cpp:\d+: "
                                       r"Unable to connect to redis .+")
        finally:
            server.stop()

    def test_log_path_is_concatenated_and_missing_dirs_do_not_stop(self):
        server = Server(settings={"log_path": "app.log"})
        os.rmdir(os.path.join(server.home, "log"))
        try:
            server.start()
            self.assertEqual(server.get("/")[0], 200)
            self.assertTrue(os.path.isfile(server.home + "app.log"))
            server.stdout_with("ssp.log")
            out = server.stdout_with("Server Started")
            self.assertIn("ssp.log", out)
            self.assertIn("Tovira Ad Delivery Server Started", out)
        finally:
            server.stop()

    def test_listener_and_tls_failures_exit_1_before_listening_naming_the_key(self):
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        self.addCleanup(taken.close)
        busy = f"127.0.0.1:{taken.getsockname()[1]}"
        other_dir = tempfile.mkdtemp(prefix="tovira-other-key-")
        self.addCleanup(shutil.rmtree, other_dir, True)
        _, other_key = make_certificate(other_dir)
        # A ClickHouse that accepts and never answers: the listener's error
        # must not wait behind it.
        hung = SilentPeer()
        self.addCleanup(hung.close)
        slow_store = {"click_host": "127.0.0.1", "click_port": str(hung.port),
                      "click_connect_timeout_ms": "20000", "click_timeout_ms": "20000"}
        cases = [
            ({"key_CertFile": ""}, 'setting key_CertFile: ""'),
            ({"key_CertFile": "/nonexistent/cert.pem"}, 'setting key_CertFile: "/nonexistent/cert.pem"'),
            ({"key_KeyFile": "/nonexistent/key.pem"}, 'setting key_KeyFile: "/nonexistent/key.pem"'),
            ({"key_KeyFile": other_key}, f'setting key_KeyFile: "{other_key}"'),
            ({"app_port": "127.0.0.1:99999"}, 'setting app_port: "127.0.0.1:99999"'),
            ({"app_port": "nonsense"}, 'setting app_port: "nonsense"'),
            ({"app_port": busy}, f'setting app_port: "{busy}"'),
            ({"admin_addr": busy}, f'setting admin_addr: "{busy}"'),
            ({"admin_addr": "127.0.0.1:99999"}, 'admin_addr'),
        ]
        for settings, message in cases:
            with self.subTest(settings=settings):
                server = Server(settings={**slow_store, **settings})
                try:
                    started = time.monotonic()
                    code, out, err = self.run_until_exit(server)
                    self.assertEqual(code, 1)
                    self.assertLess(time.monotonic() - started, 10, "waited behind the hung ClickHouse")
                    self.assertIn(message, err)
                    self.assertNotIn("Started", out)
                    with self.assertRaises(OSError):
                        socket.create_connection(("127.0.0.1", server.port), timeout=1).close()
                finally:
                    server.stop()

    def test_service_manager_is_told_ready_once_serving_and_stopping_at_sigterm(self):
        notify_dir = tempfile.mkdtemp(prefix="tovira-notify-")
        self.addCleanup(shutil.rmtree, notify_dir, True)
        path = os.path.join(notify_dir, "notify")
        manager = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        manager.bind(path)
        manager.settimeout(20)
        self.addCleanup(manager.close)
        server = Server(env={"NOTIFY_SOCKET": path}).start(wait=False)
        try:
            self.assertEqual(manager.recv(4096), b"READY=1")
            # Ready means serving: the port answers now.
            self.assertEqual(server.get("/")[0], 200)
            server.proc.send_signal(signal.SIGTERM)
            self.assertEqual(manager.recv(4096), b"STOPPING=1")
            self.assertEqual(server.wait_exit(), 0)
        finally:
            server.stop()

    def test_started_is_printed_once_serving(self):
        server = Server().start(wait=False)
        try:
            out = server.stdout_with("Server Started\n", timeout=20)
            self.assertEqual(out.count("Tovira Ad Delivery Server Started"), 1)
            # Printed once the listener accepts: a connection made now is served.
            self.assertEqual(server.get("/")[0], 200)
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main()
