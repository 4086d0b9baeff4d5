#!/usr/bin/python3
"""A TCP proxy between the ad server and Redis that counts round trips.

    redis_proxy.py LISTEN_PORT REDIS_PORT CONTROL_PORT

On each connection, a round trip is one burst of client bytes that Redis
answers: the first client bytes after an answer (or after connecting) open
it, the first answer bytes close it, so a pipelined batch counts once. Waits
merge the round trips that overlap in time over all connections: they are
the round trips that follow one another and bound the request's latency,
while overlapping round trips (parallel screening tasks) count once.

A connection to CONTROL_PORT receives one line of counters as JSON and is
closed: {"round_trips": N, "waits": N, "connections": N, "client_bytes": N}.
"""

import asyncio
import json
import sys

counters = {"round_trips": 0, "waits": 0, "connections": 0, "client_bytes": 0}
outstanding = 0  # connections with a burst sent and not yet answered


async def pump(reader, writer, on_data):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            on_data(data)
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        writer.close()


async def serve_client(client_reader, client_writer, redis_port):
    global outstanding
    try:
        redis_reader, redis_writer = await asyncio.open_connection("127.0.0.1", redis_port)
    except OSError:
        client_writer.close()
        return
    counters["connections"] += 1
    waiting = False

    def from_client(data):
        global outstanding
        nonlocal waiting
        counters["client_bytes"] += len(data)
        if not waiting:
            waiting = True
            outstanding += 1
            if outstanding == 1:
                counters["waits"] += 1

    def from_redis(_):
        global outstanding
        nonlocal waiting
        if waiting:
            waiting = False
            outstanding -= 1
            counters["round_trips"] += 1

    await asyncio.gather(pump(client_reader, redis_writer, from_client),
                         pump(redis_reader, client_writer, from_redis))
    if waiting:
        outstanding -= 1


async def serve_control(_, writer):
    writer.write((json.dumps(counters) + "\n").encode())
    await writer.drain()
    writer.close()


async def main():
    listen_port, redis_port, control_port = (int(a) for a in sys.argv[1:4])
    proxy = await asyncio.start_server(lambda r, w: serve_client(r, w, redis_port), "127.0.0.1", listen_port)
    control = await asyncio.start_server(serve_control, "127.0.0.1", control_port)
    async with proxy, control:
        await asyncio.gather(proxy.serve_forever(), control.serve_forever())


if __name__ == "__main__":
    asyncio.run(main())
