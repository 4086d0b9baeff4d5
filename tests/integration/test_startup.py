"""Start-up order, configuration file and log files of the real binary."""

import os
import re
import shutil
import signal
import socket
import tempfile
import time
import unittest

from harness import Server, SilentPeer, make_certificate

# One record: ISO 8601 local time with its UTC offset, then the level.
STAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d"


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
            self.assertRegex(err, "^" + STAMP + r" ERROR Error loading configuration.env file: .*No such file.*\n$")
            self.assertEqual(out, "")
        finally:
            server.stop()

    def test_bad_configuration_exits_1_before_listening_naming_key_and_value(self):
        # (configuration.env settings, environment, expected line); files
        # below are relative to the server's temporary directory.
        cases = [
            ({"http_read_timeout_ms": "ten"}, {}, 'setting http_read_timeout_ms: "ten" is not a positive integer'),
            ({}, {"redis_port": "70000"}, 'setting redis_port: "70000" is not a port number'),
            ({"file_commonpath": "ads.example/"}, {}, 'setting file_commonpath: "ads.example/" is not an absolute'),
            ({"redis_host": ""}, {}, "setting redis_host: empty"),
            ({"click_host": ""}, {}, "setting click_host: empty"),
            ({"ssp_mainpath": ""}, {}, "setting ssp_mainpath: empty"),
            ({"webpath_delivery": ""}, {}, "setting webpath_delivery: empty"),
            ({"geommdb_filepath": ""}, {}, "setting geommdb_filepath: empty"),
            ({"geommdb_filepath": "{dir}/none.mmdb"}, {},
             'setting geommdb_filepath: "{dir}/none.mmdb" is not a readable GeoIP2 database'),
            ({"geommdb_filepath": "{dir}/configuration.env"}, {},
             'setting geommdb_filepath: "{dir}/configuration.env" is not a readable GeoIP2 database'),
            ({"redis_prot": "6379"}, {},
             'configuration.env: unknown setting redis_prot="6379" (did you mean redis_port?)'),
            ({"log_path": "/configuration.env/app.log"}, {"TOVIRA_HOME": "{dir}"},
             'setting log_path: "/configuration.env/app.log": cannot write {dir}/configuration.env/app.log'),
            ({"spool_dir": "{dir}/configuration.env/spool"}, {},
             'setting spool_dir: "{dir}/configuration.env/spool": cannot write in'),
        ]
        for settings, env, message in cases:
            with self.subTest(settings=settings, env=env):
                server = Server()
                fill = lambda text: text.replace("{dir}", server.dir)
                with open(os.path.join(server.dir, "configuration.env"), "a") as f:
                    for key, value in settings.items():
                        f.write(f"{key}={fill(value)}\n")
                server.env.update({k: fill(v) for k, v in env.items()})
                try:
                    code, out, err = self.run_until_exit(server)
                    self.assertEqual(code, 1, err)
                    self.assertRegex(err, "^" + STAMP + " ERROR ")
                    self.assertIn(fill(message), err)
                    self.assertEqual(out, "")
                finally:
                    server.stop()

    def test_every_bad_setting_is_named_at_once(self):
        server = Server(settings={"redis_host": "", "http_read_timeout_ms": "ten", "click_hots": "x"})
        try:
            code, _, err = self.run_until_exit(server)
            self.assertEqual(code, 1)
            lines = err.splitlines()
            self.assertEqual(len(lines), 3, err)
            # Each line names one setting; the lines' order (and their time
            # stamps) may vary.
            names = ["click_hots", "http_read_timeout_ms", "redis_host"]
            self.assertEqual(sorted(n for line in lines for n in names if n in line), names, err)
        finally:
            server.stop()

    def test_foreign_environment_variables_are_ignored(self):
        # Only names in configuration.env can be unknown settings.
        server = Server(env={"redis_prot": "6379", "click_hots": "x"})
        try:
            server.start()
            self.assertEqual(server.get("/")[0], 200)
        finally:
            server.stop()

    def test_command_line(self):
        cases = [
            (["-v"], 2, "flag provided but not defined: -v\nUsage of"),
            (["--verbose=1"], 2, "flag provided but not defined: -verbose\nUsage of"),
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

    def test_help_and_version_need_no_configuration_file(self):
        for args in (["-h"], ["-help"], ["--help"]):
            with self.subTest(args=args):
                server = Server(args=args, write_config=False)
                try:
                    code, out, _ = self.run_until_exit(server)
                    self.assertEqual(code, 0)
                    self.assertTrue(out.startswith("Usage of "), out)
                    for key in ("app_port", "redis_host", "click_pass", "geommdb_filepath", "ssp_timeout_ms [300]"):
                        self.assertIn("  " + key, out)
                finally:
                    server.stop()
        server = Server(args=["--version"], write_config=False)
        try:
            code, out, _ = self.run_until_exit(server)
            self.assertEqual(code, 0)
            self.assertRegex(out, r"^tovira-adserver \d+\.\d+\.\d+(\+\S+)?\n$")
        finally:
            server.stop()

    def test_print_config_masks_secrets(self):
        server = Server(settings={"redis_password": "s3cret-redis", "click_pass": "s3cret-click"},
                        env={"redis_timeout_ms": "250"}, args=["--print-config"])
        try:
            code, out, _ = self.run_until_exit(server)
            self.assertEqual(code, 0)
            lines = dict(line.split("=", 1) for line in out.splitlines())
            self.assertEqual(lines["redis_password"], "********")
            self.assertEqual(lines["click_pass"], "********")
            self.assertNotIn("s3cret", out)
            self.assertEqual(lines["redis_timeout_ms"], "250")  # the environment wins
            self.assertEqual(lines["redis_connect_timeout_ms"], "1000")  # the default
            self.assertEqual(lines["app_port"], f"127.0.0.1:{server.port}")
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
            self.assertRegex(server.stdout_with("Server Started\n"),
                             "\n" + STAMP + " INFO Tovira Ad Delivery Server Started\n$")
            # No Redis answering: each of the three stores that ping Redis at
            # start logs one line, in the log line form.
            with open(os.path.join(server.home, "log", "app.log")) as f:
                lines = f.read().splitlines()
            self.assertEqual(len(lines), 3, lines)
            for line in lines:
                self.assertRegex(line, "^" + STAMP + r" ERROR [a-z_]+\.cpp:\d+: Unable to connect to redis .+")
        finally:
            server.stop()

    def test_log_path_is_concatenated_and_missing_dirs_are_created(self):
        server = Server(settings={"log_path": "app.log"})
        os.rmdir(os.path.join(server.home, "log"))
        try:
            server.start()
            self.assertEqual(server.get("/")[0], 200)
            self.assertTrue(os.path.isfile(server.home + "app.log"))
            self.assertTrue(os.path.isfile(os.path.join(server.home, "log", "ssp.log")))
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
