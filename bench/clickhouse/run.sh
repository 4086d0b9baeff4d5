#!/usr/bin/env bash
# Recorder throughput (many concurrent callers, group commit) as a ratio to
# single-row inserts awaited one by one on one connection, both into the
# project schema on a throw-away ClickHouse started here.
#
#   bench/clickhouse/run.sh [ROWS]
#
# Environment: BUILD_DIR (default build/bench), COROUTINES (64).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rows=${1:-5000}
build=${BUILD_DIR:-$root/build/bench}
coroutines=${COROUTINES:-64}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVIRA_BENCH=ON -DTOVIRA_TESTS=OFF >/dev/null
ninja -C "$build" -j2 clickhouse_recorder_bench >/dev/null

work=$(mktemp -d)
trap '"$root/scripts/services.sh" stop "$work" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
"$root/scripts/services.sh" start "$work" >/dev/null
# shellcheck disable=SC1091
source "$work/services.env"

out=$("$build/bench/clickhouse/clickhouse_recorder_bench" "$click_port" "$rows" "$coroutines")
single=$(echo "$out" | awk '/^single/ {print $2}')
recorder=$(echo "$out" | awk '/^recorder/ {print $2}')
inserts=$(echo "$out" | awk '/^recorder/ {print $3}')
ratio=$(/usr/bin/python3 -c "print(f'{$recorder / $single:.1f}')")
printf 'single-row inserts %8.0f rows/s   recorder (%s callers) %8.0f rows/s in %s inserts   ratio %s\n' \
  "$single" "$coroutines" "$recorder" "$inserts" "$ratio"
