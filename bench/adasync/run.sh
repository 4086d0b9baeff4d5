#!/usr/bin/env bash
# The async tag endpoint under load: a catalogue of realistic size (seed.py:
# five priority levels of ten direct banner campaigns, all but one screened
# out for the visitor, the one left on the last level and frequency-capped),
# then
#   1. Redis work per request, in a sequential phase: commands from Redis'
#      own statistics, and round trips counted by a small proxy
#      (redis_proxy.py) that the server reaches Redis through;
#   2. throughput and 99th-percentile latency of "/AdAsync" with wrk (one
#      request per connection, as publishers' pages make them), next to
#      nginx serving a file of the same size over the same certificate.
# Both phases run twice, with the catalogue cache on and off
# (catalogue_cache=true/false), and a table at the end sets the figures side
# by side. Every answer must carry the winner's markup; any other answer
# fails the run.
# CPU seconds of the server, nginx, Redis and ClickHouse during each wrk run
# show where the machine's time went; with ADASYNC_PERF=DIR, perf also
# samples the server during its run and leaves its report in DIR; with
# ADASYNC_PRELOAD=LIB the server runs with LD_PRELOAD=LIB (another malloc);
# ADASYNC_CAMPAIGNS=N seeds N campaigns per level instead of 10.
#
#   bench/adasync/run.sh [SECONDS]      (default 10; needs build/release)
# shellcheck disable=SC2154  # redis_*, click_*: services.env; tag_id, winner_*: the facts file
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
seconds=${1:-10}
bin=${ADASYNC_BIN:-$root/build/release/tovira-adserver}
[ -x "$bin" ] || { echo "build the release binary first (scripts/build.sh release)" >&2; exit 1; }
python=/usr/bin/python3

bench_workspace adasync

bench_services
# Browsers lead with X25519; this machine's default (P-384) would hide the
# route's own work behind the key exchange.
x25519_openssl_conf "$work/openssl.cnf"
export OPENSSL_CONF="$work/openssl.cnf"
# The server and nginx share two cores, wrk has two others (pick idle ones on
# a shared machine).
server_cpus=${ADASYNC_SERVER_CPUS:-0,1}
wrk_cpus=${ADASYNC_WRK_CPUS:-2,3}
# Which catalogue cache modes to run: "true false" (default) or one of them.
modes=${ADASYNC_MODES:-true false}

campaigns=${ADASYNC_CAMPAIGNS:-10}
$python "$here/seed.py" "$work/facts" "$campaigns" | redis-cli -h "$redis_host" -p "$redis_port" --pipe >"$work/seed.log"
# shellcheck disable=SC1091
source "$work/facts"   # tag_id, winner_id, winner_file, visitor_ip

page="https://www.bench-daily.example/news/2026/12/15/markets-close-higher.html"
loc=$($python -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$page")
path="/AdAsync?tagid=$tag_id&loc=$loc"
agent="Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36"
# The visitor's address as the load balancer in front of the server passes it.
headers=(-H "User-Agent: $agent" -H "Referer: $page" -H "X-Real-IP: $visitor_ip")

server_pid=
server_port=
start_server() {  # NAME REDIS_PORT CACHE(true|false): sets server_pid and server_port
  server_port=$(free_port)
  local dir="$work/$1"
  mkdir -p "$dir/log"
  bench_settings "$server_port" "$2" > "$dir/configuration.env"
  echo "catalogue_cache=$3" >> "$dir/configuration.env"
  echo "app_threads=2" >> "$dir/configuration.env"
  # Extra settings for experiments, one KEY=VALUE per line.
  if [ -n "${ADASYNC_SETTINGS:-}" ]; then printf '%s\n' "$ADASYNC_SETTINGS" >> "$dir/configuration.env"; fi
  local preload=()
  [ -n "${ADASYNC_PRELOAD:-}" ] && preload=(LD_PRELOAD="$ADASYNC_PRELOAD")
  (cd "$dir" && exec env -i PATH="$PATH" HOME="$dir" TOVIRA_HOME="$dir" "${preload[@]}" taskset -c "$server_cpus" "$bin" \
    >"$dir/stdout.log" 2>"$dir/stderr.log") &
  server_pid=$!
  pids+=("$server_pid")
  wait_port "$server_port"
}
stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
}

ask() {  # PORT OUTPUT_FILE: one request, fails unless it answers the winner
  fetch_expecting "https://127.0.0.1:$1$path" "$2" "$winner_file"
}

# --- Redis work per request ---------------------------------------------
proxy_port=$(free_port)
control_port=$(free_port)
$python "$here/redis_proxy.py" "$proxy_port" "$redis_port" "$control_port" &
pids+=($!)
wait_port "$control_port"
snapshot() {  # NAME: Redis command counts and proxy counters
  redis-cli -h "$redis_host" -p "$redis_port" INFO commandstats >"$work/$1.stats"
  $python -c 'import socket, sys; print(socket.create_connection(("127.0.0.1", int(sys.argv[1]))).makefile().read(), end="")' \
    "$control_port" >"$work/$1.proxy"
  date +%s.%N >"$work/$1.time"
}

sequential=50
count_redis_work() {  # CACHE(true|false): prints the figures, leaves them in $work/$1.summary
  local mode=$1
  start_server "counted-$mode" "$proxy_port" "$mode"
  ask "$server_port" "$work/first.js"   # also opens the server's Redis connections (and fills the cache)
  sleep 0.5
  snapshot "$mode-idle0"
  sleep 2
  snapshot "$mode-idle1"
  for _ in $(seq 1 "$sequential"); do ask "$server_port" "$work/seq.js"; done
  sleep 0.3   # background work the requests started
  snapshot "$mode-after"

  # One more request under MONITOR: its commands by command and key prefix.
  redis-cli -h "$redis_host" -p "$redis_port" MONITOR >"$work/$mode-monitor.log" &
  local monitor_pid=$!
  pids+=("$monitor_pid")
  sleep 0.3
  ask "$server_port" "$work/seq.js"
  sleep 0.3
  kill "$monitor_pid"
  stop_server

  $python - "$work" "$sequential" "$mode" <<'PY'
import json, re, sys
work, requests, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3]

def snap(name):
    name = f"{mode}-{name}"
    calls = {m[0]: int(m[1]) for m in re.findall(r"^cmdstat_([^:]+):calls=(\d+)", open(f"{work}/{name}.stats").read(), re.M)}
    calls.pop("info", None)
    return calls, json.load(open(f"{work}/{name}.proxy")), float(open(f"{work}/{name}.time").read())

(c0, p0, t0), (c1, p1, t1), (c2, p2, t2) = snap("idle0"), snap("idle1"), snap("after")
scale = (t2 - t1) / (t1 - t0)  # the idle window's counts, stretched to the phase's length
def delta(a, b, key): return b.get(key, 0) - a.get(key, 0)
per_command = {k: (delta(c1, c2, k) - scale * delta(c0, c1, k)) / requests for k in set(c2) | set(c1)}
idle_commands = sum(delta(c0, c1, k) for k in c1)
summary = {"commands": sum(per_command.values())}
print(f"redis commands/request: {sum(per_command.values()):.1f}  "
      f"({', '.join(f'{k} {v:.1f}' for k, v in sorted(per_command.items(), key=lambda kv: -kv[1]) if abs(v) >= 0.05)})")
for key, label in [("round_trips", "redis round trips/request"),
                   ("waits", "redis waits/request (overlapping round trips counted once)")]:
    value = (delta(p1, p2, key) - scale * delta(p0, p1, key)) / requests
    summary[key] = value
    print(f"{label}: {value:.1f}")
json.dump(summary, open(f"{work}/{mode}.summary", "w"))
print(f"(sequential phase: {requests} requests; idle server: {idle_commands} commands, "
      f"{delta(p0, p1, 'round_trips')} round trips in {t1 - t0:.1f} s, subtracted)")

# "HGETALL" "Provider_<id>" -> HGETALL Provider_*; the same key read again counts as a repeat.
uuid = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")
groups, seen, repeats = {}, set(), 0
for line in open(f"{work}/{mode}-monitor.log"):
    m = re.match(r'^[0-9.]+ \[[^]]*\] "([^"]+)"(?: "([^"]*)")?(?: "([^"]*)")?', line)
    if not m or m[1].lower() in ("monitor", "info", "ping"):
        continue
    key = " ".join(x for x in (m[2], m[3] if m[1].lower() == "hget" else None) if x)
    repeats += (m[1], key) in seen
    seen.add((m[1], key))
    name = "EVAL (script)" if m[1].lower() == "eval" else f"{m[1].upper()} {uuid.sub('*', m[2] or '')}"
    groups[name] = groups.get(name, 0) + 1
print(f"one request under MONITOR: {sum(groups.values())} commands, {repeats} of them repeat a read of the same "
      f"request; by key:")
for name, n in sorted(groups.items(), key=lambda kv: (-kv[1], kv[0])):
    print(f"    {n:4d} {name}")
PY
}
for mode in $modes; do
  echo "== Redis work per request, catalogue_cache=$mode"
  count_redis_work "$mode"
done

# --- Throughput against nginx -------------------------------------------
start_server answer "$redis_port" true
ask "$server_port" "$work/answer.js"
stop_server
size=$(stat -c %s "$work/answer.js")

nginx_port=$(free_port)
mkdir -p "$work/nginx/html"
cp "$work/answer.js" "$work/nginx/html/ad.js"   # the same bytes, so the same size
start_reference_nginx "$work/nginx" "$nginx_port" "$work/cert.pem" "$work/key.pem"
pids+=("$nginx_pid")
wait_port "$nginx_port"
for p in "$nginx_pid" $(pgrep -P "$nginx_pid"); do taskset -acp "$server_cpus" "$p" >/dev/null; done

connections=32
redis_pid=$(cat "$work/services/redis/redis.pid")
clickhouse_pid=$(cat "$work/services/clickhouse/clickhouse.pid")
cpu_ticks() {  # PID... -> user+system clock ticks of those processes
  local total=0 p
  for p in "$@"; do
    [ -r "/proc/$p/stat" ] && total=$((total + $(sed 's/.*) //' "/proc/$p/stat" | awk '{print $12 + $13}')))
  done
  echo "$total"
}
cpu_seconds() { awk -v t="$1" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.1f", t / hz }'; }

run_wrk() {  # LABEL URL PID... -> prints figures, sets rps p99 non2xx wrong errors own_cpu
  local label=$1 url=$2; shift 2
  local before_own before_redis before_ch out perf_pid=
  before_own=$(cpu_ticks "$@"); before_redis=$(cpu_ticks "$redis_pid"); before_ch=$(cpu_ticks "$clickhouse_pid")
  if [ -n "${ADASYNC_PERF:-}" ] && [ "$label" = /AdAsync ] && [ -z "${perf_done:-}" ]; then
    perf record -F 299 --call-graph dwarf,32768 -p "$1" -o "$ADASYNC_PERF/perf.data" -- sleep "$seconds" 2>/dev/null &
    perf_pid=$!
  fi
  local check=(-s "$here/check.lua" "$url" -- "$winner_file")
  [ "$label" = 404 ] && check=("$url")   # no markup to look for
  out=$(taskset -c "$wrk_cpus" wrk -t2 -c"$connections" -d"${seconds}s" --latency -H "Connection: close" "${headers[@]}" \
    "${check[@]}")
  if [ -n "$perf_pid" ]; then wait "$perf_pid" || true; fi
  echo "$out" >>"$work/wrk.log"
  read -r rps p99 non2xx wrong errors < <(wrk_figures <<<"$out")
  printf '%-9s %9s req/s, p99 %7s ms; non-2xx %d, socket errors %d, answers without the winner %d;\n' \
    "$label" "$rps" "$p99" "$non2xx" "$errors" "$wrong"
  own_cpu=$(cpu_seconds $(($(cpu_ticks "$@") - before_own)))
  printf '%-9s CPU s during the run: itself %s, redis %s, clickhouse %s\n' "" \
    "$own_cpu" \
    "$(cpu_seconds $(($(cpu_ticks "$redis_pid") - before_redis)))" \
    "$(cpu_seconds $(($(cpu_ticks "$clickhouse_pid") - before_ch)))"
}

echo "answer: $size bytes (the winner's image banner after 5 levels, $((5 * campaigns)) campaigns screened)"
unloaded() {  # URL -> median ms, one request at a time: whole request, and from TLS set up to first byte
  for _ in $(seq 1 30); do
    curl -sk -o /dev/null -w '%{time_total} %{time_appconnect} %{time_starttransfer}\n' "${headers[@]}" "$1"
  done | $python -c '
import statistics, sys
rows = [[float(x) * 1000 for x in line.split()] for line in sys.stdin]
print("%.1f ms (answer after TLS set-up %.1f ms)" % (statistics.median(r[0] for r in rows),
                                                   statistics.median(r[2] - r[1] for r in rows)), end="")'
}
echo "nginx: one request at a time, median $(unloaded "https://127.0.0.1:$nginx_port/ad.js")"
echo "wrk -t2 -c$connections -d${seconds}s, TLS, Connection: close:"
# shellcheck disable=SC2046
run_wrk nginx "https://127.0.0.1:$nginx_port/ad.js" "$nginx_pid" $(pgrep -P "$nginx_pid")
ref_rps=$rps ref_p99=$p99 ref_cpu=$own_cpu
status=0
if [ "$wrong" -ne 0 ] || [ "$non2xx" -ne 0 ]; then
  echo "nginx did not answer the reference file" >&2
  status=1
fi
# A long wrk run of /AdAsync with the server's resident memory sampled every
# 10 s: memory must stay flat once the caches and pools are warm.
memory_run() {
  local samples="$work/rss" started
  : >"$samples"
  started=$(date +%s)
  (while kill -0 "$server_pid" 2>/dev/null; do
     echo "$(($(date +%s) - started)) $(awk '/^VmRSS/ {print $2}' "/proc/$server_pid/status")" >>"$samples"
     sleep 10
   done) &
  local sampler=$!
  taskset -c "$wrk_cpus" wrk -t2 -c"$connections" -d"${ADASYNC_RSS_SECONDS}s" -H "Connection: close" "${headers[@]}" \
    "https://127.0.0.1:$server_port$path" >"$work/rss-wrk.log"
  kill "$sampler" 2>/dev/null || true
  $python - "$samples" "$ADASYNC_RSS_SECONDS" <<'PY'
import sys
rows = [tuple(map(int, line.split())) for line in open(sys.argv[1]) if len(line.split()) == 2]
seconds = int(sys.argv[2])
first = next((kb for t, kb in rows if t >= 60), rows[0][1])
last = rows[-1][1]
print(f"resident memory under wrk for {seconds} s: {first / 1024:.1f} MB after 1 min, {last / 1024:.1f} MB at the end "
      f"({100 * (last - first) / first:+.1f}%); samples (s, MB): "
      + " ".join(f"{t}:{kb / 1024:.0f}" for t, kb in rows[::6]))
PY
  grep -E "Requests/sec|requests in" "$work/rss-wrk.log" | sed 's/^/          /'
}

server_run() {  # CACHE(true|false): one wrk run of /AdAsync; figures in $work/$1.wrk
  local mode=$1 dir="$work/direct-$1"
  start_server "direct-$mode" "$redis_port" "$mode"
  ask "$server_port" "$work/answer-$mode.js"
  echo "/AdAsync with catalogue_cache=$mode: one request at a time, median $(unloaded "https://127.0.0.1:$server_port$path")"
  local lines_before
  lines_before=$(cat "$dir/stdout.log" "$dir/stderr.log" | wc -l)
  run_wrk /AdAsync "https://127.0.0.1:$server_port$path" "$server_pid"
  local ad_rps=$rps ad_p99=$p99 ad_cpu=$own_cpu ad_wrong=$wrong ad_non2xx=$non2xx
  if [ -n "${ADASYNC_RSS_SECONDS:-}" ]; then memory_run; fi
  # The connection and HTTP alone: a route the server does not know.
  run_wrk 404 "https://127.0.0.1:$server_port/no-such-route" "$server_pid"
  echo "$rps $own_cpu" >"$work/$mode.404"
  rps=$ad_rps p99=$ad_p99 own_cpu=$ad_cpu wrong=$ad_wrong non2xx=$ad_non2xx
  stop_server
  # What the server printed during its run (console writes are serialised).
  tail -q -n +1 "$dir/stdout.log" "$dir/stderr.log" | tail -n +"$((lines_before + 1))" >"$work/printed"
  printf '%-9s console lines printed during the run: %d\n' "" "$(wc -l <"$work/printed")"
  sed -E 's/^[0-9/T:.+ -]+//' "$work/printed" | sort | uniq -c | sort -rn | head -3 | sed 's/^ */            /'
  echo "$rps $p99 $own_cpu" >"$work/$mode.wrk"
  if [ "$wrong" -ne 0 ] || [ "$non2xx" -ne 0 ]; then
    echo "/AdAsync answered something other than the winner's markup" >&2
    status=1
  fi
}
# The profile, when asked for, is of the run with the cache on (the first).
for mode in $modes; do
  server_run "$mode"
  perf_done=1
done
# Concurrent deliveries may read the same count and both write count + 1,
# so under load this lags the answered requests.
printf '%-9s winner'"'"'s delivery count in Redis after all phases: %s\n' "" \
  "$(redis-cli -h "$redis_host" -p "$redis_port" GET "TOVIRAFCA_$winner_id")"

echo
echo "nginx CPU s during its run: $ref_cpu"
$python - "$work" "$ref_rps" "$ref_p99" "$seconds" "$ref_cpu" $modes <<'PY'
import json, sys
work, ref_rps, ref_p99, seconds, ref_cpu = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
modes = sys.argv[6:]
print(f"{'catalogue cache:':<32}" + "".join(f"{'on' if m == 'true' else 'off':>10}" for m in modes))
rows = {}
for mode in modes:
    counted = json.load(open(f"{work}/{mode}.summary"))
    rps, p99, cpu = (float(x) for x in open(f"{work}/{mode}.wrk").read().split())
    rows[mode] = [counted["commands"], counted["round_trips"], counted["waits"], rps, rps / ref_rps, p99, p99 / ref_p99,
                  1000 * cpu / max(rps * seconds, 1)]
    rps404, cpu404 = (float(x) for x in open(f"{work}/{mode}.404").read().split())
    rows[mode] += [1000 * cpu404 / max(rps404 * seconds, 1)]
    rows[mode] += [rows[mode][-2] - rows[mode][-1]]
labels = ["redis commands/request", "redis round trips/request", "redis waits/request", "requests/s",
          "  ratio to nginx", "p99 latency ms", "  ratio to nginx", "server CPU ms/request",
          "  404 CPU ms/answer", "  route work ms/request"]
for i, label in enumerate(labels):
    print(f"{label:<32}" + "".join(f"{rows[m][i]:>10.2f}" for m in modes))
print(f"(nginx: {ref_rps:.0f} requests/s, p99 {ref_p99:.2f} ms, CPU {1000 * ref_cpu / max(ref_rps * seconds, 1):.2f} ms/answer)")
PY
if [ -n "${ADASYNC_PERF:-}" ]; then
  perf report -i "$ADASYNC_PERF/perf.data" --no-children --sort dso,symbol --stdio -g caller,0.5,callee --percent-limit 1 2>/dev/null \
    | grep -v '^$' >"$ADASYNC_PERF/report.txt" || true
  perf script --no-inline -i "$ADASYNC_PERF/perf.data" 2>/dev/null \
    | "$root/bench/profile/flamegraph.py" "/AdAsync under wrk -c$connections, $((5 * campaigns)) campaigns" \
    >"$ADASYNC_PERF/adasync.svg" || true
  echo "flame graph: $ADASYNC_PERF/adasync.svg"
  echo "profile of the server during the run: $ADASYNC_PERF/report.txt"
fi
exit $status
