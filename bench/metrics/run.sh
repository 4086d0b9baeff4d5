#!/usr/bin/env bash
# Whether scraping the metrics slows delivery: "/AdAsync" over the seeded
# catalogue of bench/adasync (five levels of ten direct campaigns, one
# reachable winner) under wrk (-t2 -c32, one request per connection), run
# alternately without and with a scrape loop (scrape_loop.py: SCRAPES_PER_S
# scrapes of the admin listener's /metrics a second, default 10), ROUNDS
# times each (default 2). Prints requests/s and p99 of every run, their
# means, the ratios with/without, and what the scrapes took; before that,
# the server CPU time of one scrape on the idle server. Every answer
# must be a 200 and every scrape must succeed, or the run fails. Answers
# without the winner are counted: under this contention a few deliveries
# are refused by capping (the last scrape, printed at the end, shows them as
# delivery-stage refusals and passbacks, and the server's console says why).
# The scraped request counter of "/AdAsync" is printed next to the requests
# wrk completed.
#
#   bench/metrics/run.sh [SECONDS] [SCRAPES_PER_S] [ROUNDS]   (default 10 10 2; needs build/release)
# shellcheck disable=SC2154  # redis_*: services.env; tag_id, winner_file, visitor_ip: the facts file
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
seconds=${1:-10}
rate=${2:-10}
rounds=${3:-2}
bin="${TOVIRA_BIN:-$root/build/release/tovira-adserver}"
[ -x "$bin" ] || { echo "build the release binary first (scripts/build.sh release)" >&2; exit 1; }
python=/usr/bin/python3

bench_workspace metrics
bench_services
$python "$root/bench/adasync/seed.py" "$work/facts" | redis-cli -h "$redis_host" -p "$redis_port" --pipe >"$work/seed.log"
# shellcheck disable=SC1091
source "$work/facts"

page="https://www.bench-daily.example/news/2026/12/15/markets-close-higher.html"
loc=$($python -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$page")
path="/AdAsync?tagid=$tag_id&loc=$loc"
agent="Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36"
headers=(-H "User-Agent: $agent" -H "Referer: $page" -H "X-Real-IP: $visitor_ip")

port=$(free_port)
admin=$(free_port)
mkdir -p "$work/server/log"
bench_settings "$port" "$redis_port" | sed "s/^admin_addr=.*/admin_addr=127.0.0.1:$admin/" >"$work/server/configuration.env"
(cd "$work/server" && exec env -i PATH="$PATH" HOME="$work/server" TOVIRA_HOME="$work/server" "$bin" \
  >"$work/server/stdout.log" 2>"$work/server/stderr.log") &
server_pid=$!
pids+=("$server_pid")
wait_port "$port"
wait_port "$admin"
fetch_expecting "https://127.0.0.1:$port$path" "$work/answer.js" "$winner_file"

# What one scrape costs the server, measured on the idle server so that no
# other load blurs it: its CPU time over a burst of scrapes, less the same
# time without them.
cpu_ticks() { sed 's/.*) //' "/proc/$server_pid/stat" | awk '{print $12 + $13}'; }
idle_cpu() {  # SCRAPES_PER_S -> CPU ticks of the server over 5 s with that scrape rate (0: none)
  local before
  before=$(cpu_ticks)
  if [ "$1" -gt 0 ]; then $python "$here/scrape_loop.py" "$admin" "$1" 5 "$work/idle-scrapes"; else sleep 5; fi
  echo $(($(cpu_ticks) - before))
}
quiet=$(idle_cpu 0)
burst=$(idle_cpu 100)
read -r burst_scrapes _ burst_median _ <"$work/idle-scrapes"
$python -c 'import sys
quiet, burst, n, hz, rate, median = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]), sys.argv[6]
per = max(burst - quiet, 0) * 1000 / hz / n
print(f"idle server: {n} scrapes in 5 s took {per:.2f} ms of server CPU each (median answer {median} ms); "
      f"at {rate:g} scrapes/s that is {per * rate / 10:.2f}% of one core")' \
  "$quiet" "$burst" "$burst_scrapes" "$(getconf CLK_TCK)" "$rate" "$burst_median"

status=0
completed=0
run() {  # MODE(plain|scraped) -> appends "mode rps p99" to $work/runs
  local mode=$1 scraper='' out
  if [ "$mode" = scraped ]; then
    $python "$here/scrape_loop.py" "$admin" "$rate" "$seconds" "$work/scrapes" &
    scraper=$!
  fi
  out=$(wrk -t2 -c32 -d"${seconds}s" --latency -H "Connection: close" "${headers[@]}" \
    -s "$root/bench/adasync/check.lua" "https://127.0.0.1:$port$path" -- "$winner_file")
  read -r rps p99 non2xx wrong errors < <(wrk_figures <<<"$out")
  completed=$((completed + $(awk '/requests in/ { print $1 }' <<<"$out")))
  printf '%-8s %9s req/s, p99 %7s ms; non-2xx %d, socket errors %d, answers without the winner %d' \
    "$mode" "$rps" "$p99" "$non2xx" "$errors" "$wrong"
  if [ -n "$scraper" ]; then
    wait "$scraper"
    read -r scrapes failures median max <"$work/scrapes"
    printf '; %d scrapes (%d failed), median %s ms, max %s ms' "$scrapes" "$failures" "$median" "$max"
    [ "$failures" -eq 0 ] || status=1
  fi
  echo
  [ "$non2xx" -eq 0 ] || status=1
  echo "$mode $rps $p99" >>"$work/runs"
}

echo "/AdAsync, wrk -t2 -c32 -d${seconds}s, TLS, Connection: close; scraped runs: $rate scrapes/s of /metrics"
run plain   # warm-up, not in the means
: >"$work/runs"
for _ in $(seq 1 "$rounds"); do
  run plain
  run scraped
done

# Every request went through the route's counter: those wrk completed, the
# first fetch, and those the server answered after wrk stopped reading (at
# most one per connection and run).
sample=$(curl -s "http://127.0.0.1:$admin/metrics")
counted=$(awk '/^tovira_http_requests_total\{route="\/AdAsync",status="200"\}/ { print $2 }' <<<"$sample")
echo "scraped /AdAsync 200 counter: $counted; wrk completed $completed, plus the first fetch"
echo "series families exposed: $(grep -c '^# TYPE' <<<"$sample"), text $(wc -c <<<"$sample") bytes"
grep -E '^tovira_(deliveries_total|capping_decisions_total|redis_(errors|timeouts)_total)' <<<"$sample" | sed 's/^/    /'
echo "what the server printed, most frequent first:"
sort "$work/server/stdout.log" | uniq -c | sort -rn | head -5 | sed 's/^ */    /'

$python - "$work/runs" <<'PY'
import statistics, sys
runs = {"plain": [], "scraped": []}
for line in open(sys.argv[1]):
    mode, rps, p99 = line.split()
    runs[mode].append((float(rps), float(p99)))
mean = {m: (statistics.mean(r for r, _ in v), statistics.mean(p for _, p in v)) for m, v in runs.items()}
print(f"mean without scrapes: {mean['plain'][0]:.0f} req/s, p99 {mean['plain'][1]:.2f} ms")
print(f"mean with scrapes:    {mean['scraped'][0]:.0f} req/s, p99 {mean['scraped'][1]:.2f} ms")
print(f"ratio with/without:   req/s {mean['scraped'][0] / mean['plain'][0]:.3f}, "
      f"p99 {mean['scraped'][1] / mean['plain'][1]:.3f}")
PY
exit $status
