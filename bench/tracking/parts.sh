#!/usr/bin/env bash
# Parts stay few: tracking requests at a steady rate for a long run (default
# 10 minutes at 100 requests/s over five event tables), then the active
# parts per partition of every table from system.parts, next to ClickHouse's
# "too many parts" limit (parts_to_throw_insert). The server ships its log in
# blocks, so a table gets about one new part per second, which the merges
# fold together.
#
#   bench/tracking/parts.sh [SECONDS] [RATE]     (needs build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
seconds=${1:-600}
rate=${2:-100}
bin="$root/build/release/tovira-adserver"
[ -x "$bin" ] || { echo "build the release binary first (scripts/build.sh release)" >&2; exit 1; }

bench_workspace parts
bench_services
port=$(free_port)
mkdir -p "$work/app/log"
bench_settings "$port" "$redis_port" > "$work/app/configuration.env"
(cd "$work/app" && TOVIRA_HOME="$work/app" exec "$bin" >"$work/app/stdout.log" 2>"$work/app/stderr.log") &
pids+=($!)
wait_port "$port"

query() {
  curl -s "http://127.0.0.1:$click_http_port/?database=$clickDb_name" --data-binary "$1"
}
read -r answered failed < <(/usr/bin/python3 "$root/bench/tracking/steady.py" "$port" "$seconds" "$rate")
sleep 2
stored=$(query "SELECT (SELECT count() FROM tv_data_bkt_m) + (SELECT count() FROM tv_data_bkt_c)
  + (SELECT count() FROM tv_requests_stats) + (SELECT count() FROM tv_data_bkt_v)
  + (SELECT count() FROM tv_data_bkt_event)")
limit=$(query "SELECT value FROM system.merge_tree_settings WHERE name = 'parts_to_throw_insert'")
echo "$seconds s at $rate requests/s: answered $answered (other outcomes $failed), rows stored $stored"
echo "active parts per partition (limit parts_to_throw_insert = $limit):"
query "SELECT table, partition, count() AS parts, sum(rows) AS rows FROM system.parts
  WHERE database = '$clickDb_name' AND active GROUP BY table, partition ORDER BY parts DESC FORMAT PrettyCompact"
query "SELECT 'most parts in one partition:', max(parts) FROM (SELECT count() AS parts FROM system.parts
  WHERE database = '$clickDb_name' AND active GROUP BY table, partition) FORMAT TSV"
