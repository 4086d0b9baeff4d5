#!/usr/bin/python3
"""Scrapes http://127.0.0.1:PORT/metrics RATE times a second (one connection
per scrape, as Prometheus' default) until killed or SECONDS have passed, then
writes "scrapes failures median_ms max_ms" to OUTPUT. A scrape fails unless
it is a 200 holding the request counter.

    scrape_loop.py PORT RATE SECONDS OUTPUT
"""

import http.client
import statistics
import sys
import time

port, rate, seconds, output = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
period = 1.0 / rate
durations, failures = [], 0
end = time.monotonic() + seconds
next_at = time.monotonic()
while time.monotonic() < end:
    started = time.monotonic()
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        connection.request("GET", "/metrics")
        answer = connection.getresponse()
        body = answer.read()
        connection.close()
        if answer.status != 200 or b"tovira_http_requests_total{" not in body:
            failures += 1
    except OSError:
        failures += 1
    durations.append((time.monotonic() - started) * 1000)
    next_at += period
    time.sleep(max(0.0, next_at - time.monotonic()))
with open(output, "w") as f:
    f.write(f"{len(durations)} {failures} {statistics.median(durations):.2f} {max(durations):.2f}\n")
