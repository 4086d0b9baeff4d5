"""Starts the real server binary in a temporary workspace and talks to it
over real TLS. Used by the integration tests."""

import fcntl
import http.client
import os
import random
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time

BIN = os.environ.get("TOVIRA_BIN", "")

# The key every test server signs its tracking addresses with, so that a test
# can sign the addresses it sends (signed_target) as the server would.
TRACKING_KEY = "test-tracking-key-0123456789abcdef"


def _query_escape(text):
    # Texts hold the query's bytes one per character (latin-1), as the
    # server compares bytes, not characters.
    from urllib.parse import quote_plus
    return quote_plus(text, safe="", encoding="latin-1")


def signed_target(target, key=TRACKING_KEY, page_supplied=(), lifetime=3600, expires=None):
    """`target` ("/Route?k=v&...") with "ps", "exp" and "sig" appended the way
    the server signs its tracking addresses: HMAC-SHA256 over the route and
    the first value of every key in key order, each escaped as a query value,
    but "sig" and the page-supplied keys."""
    import hashlib
    import hmac
    from urllib.parse import parse_qsl
    path, _, query = target.partition("?")
    if page_supplied:
        query += ("&" if query else "") + "ps=" + _query_escape(",".join(page_supplied))
    query += ("&" if query else "") + f"exp={expires if expires is not None else int(time.time()) + lifetime}"
    values = {}
    for k, v in parse_qsl(query, keep_blank_values=True, encoding="latin-1"):
        values.setdefault(k, v)
    text = path.rsplit("/", 1)[-1] + "\n" + "".join(
        f"{_query_escape(k)}={_query_escape(v)}&" for k, v in sorted(values.items())
        if k != "sig" and k not in page_supplied)
    sig = hmac.new(key.encode(), text.encode(), hashlib.sha256).hexdigest()
    return f"{path}?{query}&sig={sig}"


PORT_LOCKS = os.path.join(tempfile.gettempdir(), "tovira-test-ports")
_reserved_ports = []


def _ephemeral_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free_port():
    """A loopback port for a server a test starts. Asking the kernel for one
    (bind to 0, close) races with every other test process and with
    outgoing connections, which draw from the same range, until the server
    binds it. So the port is picked below the kernel's ephemeral range and
    reserved across the run's processes by a lock held until this process
    exits."""
    os.makedirs(PORT_LOCKS, exist_ok=True)
    high = min(_ephemeral_low(), 32768)
    while True:
        port = random.randrange(10000, high)
        lock = open(os.path.join(PORT_LOCKS, str(port)), "w")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            with socket.socket() as s:
                s.bind(("127.0.0.1", port))
        except OSError:
            lock.close()
            continue
        _reserved_ports.append(lock)
        return port


_geoip_db = None


def dev_geoip_db():
    """The development GeoIP2 City database (deploy/dev), written once per
    test process into its own temp dir."""
    global _geoip_db
    if _geoip_db is None:
        import atexit
        directory = tempfile.mkdtemp(prefix="tovira-geoip-")
        atexit.register(shutil.rmtree, directory, ignore_errors=True)
        path = os.path.join(directory, "GeoIP2-City.mmdb")
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "deploy", "dev",
                              "make_geoip_db.pl")
        subprocess.run(["perl", script, path], check=True, capture_output=True)
        _geoip_db = path
    return _geoip_db


def make_certificate(directory):
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", key, "-out", cert, "-days", "30", "-subj", "/CN=localhost",
         "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
        check=True, capture_output=True)
    return cert, key


class Server:
    """One server process. `settings` go to configuration.env, `env` to the
    process environment (which wins over the file)."""

    def __init__(self, settings=None, env=None, args=(), write_config=True):
        self.dir = tempfile.mkdtemp(prefix="tovira-it-")
        self.home = os.path.join(self.dir, "home")
        os.makedirs(os.path.join(self.home, "log"))
        self.cert, self.key = make_certificate(self.dir)
        self.port = free_port()
        config = {
            "app_port": f"127.0.0.1:{self.port}",
            "key_CertFile": self.cert,
            "key_KeyFile": self.key,
            "log_path": "/log/app.log",
            "app_threads": "2",
            # Servers of parallel tests each probe on their own port.
            "admin_addr": f"127.0.0.1:{free_port()}",
            # The server needs these; tests of the stores give their own.
            # Until then they name reserved loopback ports nobody listens on.
            "redis_host": "127.0.0.1",
            "redis_port": str(free_port()),
            "click_host": "127.0.0.1",
            "click_port": str(free_port()),
            "geommdb_filepath": dev_geoip_db(),
            "webpath_delivery": "ads.tovira.test",
            "ssp_mainpath": f"https://127.0.0.1:{free_port()}/openrtb",
            # No load balancer to wait for: a stop drains at once.
            "shutdown_delay_ms": "0",
            "tracking_keys": TRACKING_KEY,
        }
        config.update(settings or {})
        self.admin_addr = config["admin_addr"]
        if write_config:
            with open(os.path.join(self.dir, "configuration.env"), "w") as f:
                for k, v in config.items():
                    f.write(f"{k}={v}\n")
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("redis_", "click", "app_", "key_", "log_"))}
        self.env["TOVIRA_HOME"] = self.home
        self.env.update(env or {})
        self.args = list(args)
        self.proc = None

    def start(self, wait=True):
        self.stdout = open(os.path.join(self.dir, "stdout.log"), "w+")
        self.stderr = open(os.path.join(self.dir, "stderr.log"), "w+")
        self.proc = subprocess.Popen([BIN] + self.args, cwd=self.dir, env=self.env,
                                     stdout=self.stdout, stderr=self.stderr)
        if wait:
            self.wait_ready()
        return self

    def wait_ready(self, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"server exited with {self.proc.returncode}: {self.read_stderr()}")
            # The port is bound before the stores are opened, and a
            # connection waits in the listen queue until the server serves:
            # a finished TLS handshake means it does.
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1) as sock:
                    with self.tls_context().wrap_socket(sock, server_hostname="localhost"):
                        return
            except (OSError, ssl.SSLError):
                time.sleep(0.05)
        raise RuntimeError("server did not serve on its port")

    def admin_get(self, path):
        """The body of a GET of `path` on the admin listener, whatever its status."""
        import urllib.error
        import urllib.request
        try:
            with urllib.request.urlopen(f"http://{self.admin_addr}{path}", timeout=10) as resp:
                return resp.read().decode()
        except urllib.error.HTTPError as e:
            return e.read().decode()

    def wait_exit(self, timeout=20):
        return self.proc.wait(timeout=timeout)

    def read_stdout(self):
        self.stdout.flush()
        with open(self.stdout.name) as f:
            return f.read()

    def read_stderr(self):
        self.stderr.flush()
        with open(self.stderr.name) as f:
            return f.read()

    def stderr_with(self, text, timeout=10.0):
        """Standard error once it holds `text`: the server writes its console
        lines in batches, so a line may follow its answer by a moment."""
        return self._output_with(self.read_stderr, text, timeout)

    def stdout_with(self, text, timeout=10.0):
        """Standard output once it holds `text` (batched like standard error)."""
        return self._output_with(self.read_stdout, text, timeout)

    @staticmethod
    def _output_with(read, text, timeout):
        deadline = time.monotonic() + timeout
        while text not in (out := read()) and time.monotonic() < deadline:
            time.sleep(0.02)
        return out

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for f in (getattr(self, "stdout", None), getattr(self, "stderr", None)):
            if f:
                f.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def tls_context(self, minimum=None, maximum=None):
        ctx = ssl.create_default_context(cafile=self.cert)
        if minimum:
            ctx.minimum_version = minimum
        if maximum:
            ctx.maximum_version = maximum
        return ctx

    def request(self, method, target, headers=None, body=None, context=None):
        conn = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=10,
                                           context=context or self.tls_context())
        try:
            conn.request(method, target, body=body, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, resp.getheaders(), resp.read()
        finally:
            conn.close()

    def get(self, target, headers=None):
        return self.request("GET", target, headers=headers)

    def raw(self, data, read_timeout=5):
        """Sends `data` inside a TLS connection and returns what comes back
        until the server closes it."""
        ctx = self.tls_context()
        with socket.create_connection(("127.0.0.1", self.port), timeout=read_timeout) as sock:
            with ctx.wrap_socket(sock, server_hostname="localhost") as tls:
                tls.sendall(data)
                chunks = []
                try:
                    while True:
                        chunk = tls.recv(65536)
                        if not chunk:
                            break
                        chunks.append(chunk)
                except (ssl.SSLError, ConnectionError, socket.timeout):
                    pass
                return b"".join(chunks)


RECORD_PREFIX = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d (INFO|WARN|ERROR) ")


def messages(output):
    """The messages of console output, one per record, without their time
    and level."""
    return [RECORD_PREFIX.sub("", line) for line in output.splitlines()]


def header(headers, name):
    """The first value of header `name` in a getheaders() list, or None."""
    for k, v in headers:
        if k.lower() == name.lower():
            return v
    return None


def header_values(headers, name):
    return [v for k, v in headers if k.lower() == name.lower()]


def test_database(name=None):
    """The ClickHouse database of the tests: `name` or clickDb_name. Never
    "default", so that a schema or a server that only works there fails."""
    name = name or os.environ.get("clickDb_name") or "tovira_test"
    if name == "default":
        raise RuntimeError('tests must not use the ClickHouse database "default"')
    return name


def clickhouse_text(http_port, sql, database=None):
    """Runs `sql` in the test database of the ClickHouse whose HTTP port is
    `http_port` and returns the answer's text."""
    import urllib.parse
    import urllib.request
    query = urllib.parse.urlencode({"database": test_database(database)})
    req = urllib.request.Request(f"http://127.0.0.1:{http_port}/?{query}", data=sql.encode())
    with urllib.request.urlopen(req, timeout=30) as resp:
        return resp.read().decode()


def clickhouse_query(sql, expect=0, timeout=30):
    """Runs `sql` against the test ClickHouse over HTTP and returns the rows
    of a JSONEachRow answer as dicts. With `expect`, asks again until at
    least that many rows come back (or `timeout` passes): the server ships
    its local log to ClickHouse about a second after the answers."""
    import json
    deadline = time.monotonic() + timeout
    while True:
        text = clickhouse_text(os.environ["click_http_port"], sql + " FORMAT JSONEachRow")
        rows = [json.loads(line) for line in text.splitlines() if line.strip()]
        if len(rows) >= expect or time.monotonic() >= deadline:
            return rows
        time.sleep(0.1)


def services_settings():
    """The settings that point a server at the test Redis and ClickHouse."""
    keys = ("redis_host", "redis_port", "click_host", "click_port", "clickDb_name", "click_user")
    settings = {k: os.environ[k] for k in keys if k in os.environ}
    settings["click_pass"] = os.environ.get("click_pass", "")
    if "click_port" in settings:
        settings["clickDb_name"] = test_database()
    return settings


def have_services():
    return bool(os.environ.get("click_http_port")) and bool(os.environ.get("redis_port"))


def closed_by_server(sock):
    """Whether the server closes `sock` before its time-out."""
    try:
        return sock.recv(1) == b""
    except (ssl.SSLError, ConnectionError):
        return True
    except socket.timeout:
        return False


class SilentPeer:
    """Accepts connections and never writes a byte."""

    def __init__(self, port=0):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.held = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.held.append(conn)

    def close(self):
        self.listener.close()
        for conn in self.held:
            conn.close()


class OwnRedis:
    """A private redis-server for tests that write catalogue keys other
    tests read too (such as "multicurrency"). It can be killed and started
    again on the same port."""

    def __init__(self):
        self.port = free_port()
        self.dir = tempfile.mkdtemp(prefix="tovira-redis-")
        self.start()

    def start(self):
        self.proc = subprocess.Popen(
            ["redis-server", "--bind", "127.0.0.1", "--port", str(self.port), "--save", "",
             "--appendonly", "no", "--dir", self.dir],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                if self.cli("PING").strip() == "PONG":
                    return
            except subprocess.CalledProcessError:
                pass
            time.sleep(0.05)
        raise RuntimeError("redis-server did not start")

    def kill(self):
        self.proc.kill()
        self.proc.wait(timeout=10)

    def cli(self, *args):
        return subprocess.run(["redis-cli", "-h", "127.0.0.1", "-p", str(self.port), *args],
                              check=True, capture_output=True, text=True).stdout

    def hgetall(self, key):
        """The hash at `key` as a dict (empty when there is none)."""
        fields = self.cli("HGETALL", key).splitlines()
        return dict(zip(fields[0::2], fields[1::2]))

    def hset(self, key, record):
        self.cli("HSET", key, *[x for kv in record.items() for x in kv])

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)


def concurrent_gets(servers, n, target, headers):
    """`n` GET requests for `target`, spread over `servers` in turn, each
    connected first and then sent at the same moment; (status, body) of
    each, None for a request that failed."""
    ready = threading.Barrier(n)
    answers = [None] * n

    def one(i):
        server = servers[i % len(servers)]
        conn = http.client.HTTPSConnection("127.0.0.1", server.port, timeout=60, context=server.tls_context())
        try:
            conn.connect()
            ready.wait()
            conn.request("GET", target, headers=headers)
            resp = conn.getresponse()
            answers[i] = (resp.status, resp.read().decode())
        finally:
            conn.close()

    threads = [threading.Thread(target=one, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return answers


def load_demo(redis):
    """Loads the demo catalogue into `redis`."""
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    subprocess.run([os.path.join(root, "deploy", "demo", "load.sh"), "127.0.0.1", str(redis.port)],
                   check=True, capture_output=True)


def demo_redis():
    """A private redis-server loaded with the demo catalogue."""
    redis = OwnRedis()
    load_demo(redis)
    return redis


def readable(markup):
    """The markup with the runtime configuration's "&" as written in its
    URLs (the JSON binding writes it as \\u0026)."""
    return markup.replace("\\u0026", "&")
