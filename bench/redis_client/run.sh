#!/usr/bin/env bash
# Redis client throughput against redis-benchmark with the same pipelining,
# both on one throw-away redis-server started here.
#
#   bench/redis_client/run.sh [REQUESTS]
#
# Environment: BUILD_DIR (default build/bench), CONNECTIONS (2),
# COROUTINES (64, spread over the connections), THREADS (I/O threads of both
# clients, 1), ROUNDS (3). The two clients run alternately ROUNDS times and
# the best figure of each is compared, which keeps the ratio steady on a
# shared machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
requests=${1:-400000}
build=${BUILD_DIR:-$root/build/bench}
source_dir=${SOURCE_DIR:-$root}
connections=${CONNECTIONS:-2}
coroutines=${COROUTINES:-64}
threads=${THREADS:-1}
rounds=${ROUNDS:-3}
depth=$((coroutines / connections))

# GCC 12 reports false -Wrestrict errors in inlined std::string copies at -O3.
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVIRA_BENCH=ON -DTOVIRA_TESTS=OFF \
  -DCMAKE_CXX_FLAGS=-Wno-error=restrict >/dev/null
ninja -C "$build" -j2 redis_client_bench >/dev/null

work=$(mktemp -d)
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
redis-server --bind 127.0.0.1 --port "$port" --save '' --appendonly no --daemonize yes \
  --pidfile "$work/redis.pid" --logfile "$work/redis.log" --dir "$work"
trap 'kill "$(cat "$work/redis.pid")" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 100); do redis-cli -p "$port" ping >/dev/null 2>&1 && break; sleep 0.05; done

# A catalogue-like string value and hash.
redis-cli -p "$port" set bench:tag "$(head -c 300 /dev/zero | tr '\0' 'x')" >/dev/null
redis-cli -p "$port" hset bench:adunit Adunit_id 7f1c0e55-6a4c-4a43-9a55-0c1d6cf0e6b1 Status 1 \
  Adunit_type 1 Envtype 1 Banner_Size 3 Priorty_1 '["a","b"]' Is_Deleted '' Publisher_id p1 Name demo >/dev/null

echo "redis-benchmark: $connections clients, pipeline $depth; client: $connections connections, $coroutines coroutines, $threads thread(s)"
best() { sort -g | tail -1; }
for cmd in get hgetall; do
  key=bench:tag; [ "$cmd" = hgetall ] && key=bench:adunit
  refs=() ours=()
  for _ in $(seq 1 "$rounds"); do
    refs+=("$(redis-benchmark -p "$port" -c "$connections" -P "$depth" --threads "$threads" -n "$requests" \
              --csv "${cmd^^}" "$key" | tail -1 | cut -d, -f2 | tr -d '"')")
    ours+=("$("$build/bench/redis_client/redis_client_bench" 127.0.0.1 "$port" "$cmd" "$key" \
              "$connections" "$coroutines" "$requests" "$threads" | awk '{print $2}')")
  done
  ref=$(printf '%s\n' "${refs[@]}" | best)
  our=$(printf '%s\n' "${ours[@]}" | best)
  ratio=$(/usr/bin/python3 -c "print(f'{$our / $ref:.2f}')")
  printf '%-8s redis-benchmark %10.0f req/s   client %10.0f req/s   ratio %s\n' "${cmd^^}" "$ref" "$our" "$ratio"
done
