"""A loopback SSP service for the benchmark: plain HTTP/1.1 with keep-alive,
answering every bid request with the same banner bid after a fixed delay.
It counts the connections it accepted and the requests it answered; a GET
on the control port prints both as JSON.

    python3 slow_ssp.py PORT CONTROL_PORT DELAY_MS"""

import asyncio
import json
import sys

ADM = ("<div style=\"width:300px;height:250px;background:#1d4f91;color:#fff\">Bench SSP banner</div>")
BODY = json.dumps({"ads": {"Bidderid": 1, "at": 1, "Response": {
    "id": "r", "bidid": "bench-bid", "cur": "USD",
    "seatbid": [{"seat": "bench", "bid": [{"id": "b", "impid": "1", "price": 1.2, "adid": "bench-ad",
                                            "adm": ADM, "w": 300, "h": 250}]}]}}}).encode()
ANSWER = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
          + str(len(BODY)).encode() + b"\r\n\r\n" + BODY)
counts = {"connections": 0, "requests": 0}


async def serve(reader, writer, delay):
    counts["connections"] += 1
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            length = 0
            for line in head.split(b"\r\n"):
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":", 1)[1])
            await reader.readexactly(length)
            await asyncio.sleep(delay)
            counts["requests"] += 1
            writer.write(ANSWER)
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError, asyncio.LimitOverrunError):
        pass
    finally:
        writer.close()


async def control(reader, writer):
    await reader.read(1024)
    body = json.dumps(counts).encode()
    writer.write(b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + str(len(body)).encode()
                 + b"\r\n\r\n" + body)
    await writer.drain()
    writer.close()


async def main():
    port, control_port, delay = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]) / 1000
    ssp = await asyncio.start_server(lambda r, w: serve(r, w, delay), "127.0.0.1", port, backlog=1024)
    stats = await asyncio.start_server(control, "127.0.0.1", control_port)
    async with ssp, stats:
        await asyncio.gather(ssp.serve_forever(), stats.serve_forever())


if __name__ == "__main__":
    asyncio.run(main())
