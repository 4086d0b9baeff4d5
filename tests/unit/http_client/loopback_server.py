"""A loopback HTTP/1.1 server whose answer depends on the request path, for
the outgoing HTTP client's tests. Prints "PORT <n>" once it listens.

  /ok          200 "hello"                /nocontent   204
  /error       500 "boom"                 /echo        200, the request body
  /big?n=N     200, N bytes               /bighead?n=N 200 with an N-byte header
  /slow?ms=N   200 after N ms             /hang        reads, never answers
  /trickle     headers, then a byte every 100 ms
  /short-idle  200, then closes the connection after 50 ms of idleness
  /drop        reads the request, closes without answering
  /stats       counters as JSON (its connection is not counted)
"""
import json
import socket
import ssl
import sys
import threading
import time
from urllib.parse import urlsplit, parse_qs

lock = threading.Lock()
stats = {"connections": 0, "requests": {}, "active": 0, "max_active": 0, "bodies": []}


def read_request(conn, buffer):
    while b"\r\n\r\n" not in buffer:
        chunk = conn.recv(65536)
        if not chunk:
            return None, buffer
        buffer += chunk
    head, buffer = buffer.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    method, target, _ = lines[0].split(" ", 2)
    headers = {}
    for line in lines[1:]:
        name, value = line.split(":", 1)
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    while len(buffer) < length:
        chunk = conn.recv(65536)
        if not chunk:
            return None, buffer
        buffer += chunk
    body, buffer = buffer[:length], buffer[length:]
    return (method, target, headers, body), buffer


def answer(conn, status, body=b"", extra=""):
    head = f"HTTP/1.1 {status}\r\nContent-Length: {len(body)}\r\n{extra}\r\n"
    if status.startswith("204"):
        head = f"HTTP/1.1 {status}\r\n{extra}\r\n"
    conn.sendall(head.encode("latin-1") + body)


def serve(conn):
    buffer = b""
    counted = False
    try:
        while True:
            request, buffer = read_request(conn, buffer)
            if request is None:
                return
            method, target, headers, body = request
            parts = urlsplit(target)
            path, query = parts.path, parse_qs(parts.query)
            if path == "/stats":
                with lock:
                    text = json.dumps(stats).encode()
                answer(conn, "200 OK", text, "Content-Type: application/json\r\n")
                continue
            with lock:
                if not counted:
                    stats["connections"] += 1
                    counted = True
                stats["requests"][path] = stats["requests"].get(path, 0) + 1
                stats["active"] += 1
                stats["max_active"] = max(stats["max_active"], stats["active"])
                stats["bodies"].append([headers.get("content-type", ""), body.decode("utf-8", "replace")])
            try:
                if path == "/ok":
                    answer(conn, "200 OK", b"hello")
                elif path == "/nocontent":
                    answer(conn, "204 No Content")
                elif path == "/error":
                    answer(conn, "500 Internal Server Error", b"boom")
                elif path == "/echo":
                    answer(conn, "200 OK", body)
                elif path == "/big":
                    answer(conn, "200 OK", b"x" * int(query["n"][0]))
                elif path == "/bighead":
                    answer(conn, "200 OK", b"", "X-Big: " + "y" * int(query["n"][0]) + "\r\n")
                elif path == "/slow":
                    time.sleep(int(query["ms"][0]) / 1000)
                    answer(conn, "200 OK", b"slow")
                elif path == "/hang":
                    while conn.recv(65536):
                        pass
                    return
                elif path == "/trickle":
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")
                    for _ in range(100):
                        time.sleep(0.1)
                        conn.sendall(b"z")
                elif path == "/short-idle":
                    answer(conn, "200 OK", b"bye soon")
                    conn.settimeout(0.05)
                elif path == "/drop":
                    return
                else:
                    answer(conn, "404 Not Found")
            finally:
                with lock:
                    stats["active"] -= 1
    except (OSError, ValueError):
        return
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    context = None
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print("PORT", listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()

        def run(conn=conn):
            if context is not None:
                try:
                    conn.settimeout(5)
                    conn = context.wrap_socket(conn, server_side=True)
                    conn.settimeout(None)
                except (OSError, ssl.SSLError):
                    conn.close()
                    return
            serve(conn)

        threading.Thread(target=run, daemon=True).start()


if __name__ == "__main__":
    main()
