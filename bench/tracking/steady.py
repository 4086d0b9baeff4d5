#!/usr/bin/python3
"""Sends tracking requests at a steady rate over HTTPS, one per connection,
spread over the event tables: steady.py PORT SECONDS RATE. Prints the count
answered with 200 and the count of other outcomes."""

import ssl
import sys
import threading
import time
import http.client
import uuid

port, seconds, rate = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
context = ssl._create_unverified_context()
paths = ["/Impression?req_id={}&won_price=1&res_cur=USD&owned_by=0", "/Click?requestid={}",
         "/Ad_Request?req_id={}&req_count=1", "/Viewable_Imp?req_id={}", "/Event_Track?req_id={}&event=start"]
answered, failed, lock = [0], [0], threading.Lock()


def one(path):
    try:
        conn = http.client.HTTPSConnection("127.0.0.1", port, timeout=10, context=context)
        conn.request("GET", path)
        ok = conn.getresponse().status in (200, 302)
        conn.close()
    except OSError:
        ok = False
    with lock:
        (answered if ok else failed)[0] += 1


start = time.monotonic()
sent = 0
while time.monotonic() - start < seconds:
    due = start + sent / rate
    if due > time.monotonic():
        time.sleep(due - time.monotonic())
    threading.Thread(target=one, args=(paths[sent % len(paths)].format(uuid.uuid4()),), daemon=True).start()
    sent += 1
time.sleep(5)
print(answered[0], failed[0])
