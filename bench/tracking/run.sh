#!/usr/bin/env bash
# Tracking throughput and p99 with the durable path (each row synced to the
# local log before its answer, shipped to ClickHouse in blocks), as ratios to
# the same endpoint of the server before that change (built from git in this
# run) and to nginx serving an empty file over the same certificate, all on
# the same cores, one after the other, in one run. wrk (one request per
# connection, as the server answers; X25519 key share, as browsers offer)
# runs on other cores.
#
# Phases:
#   1. nginx, empty file                            (the reference)
#   2. /Impression, the server before the change    (Buffer tables, direct inserts)
#      and this server, taking turns for ROUNDS rounds
#   3. /Click, this server
#   4. /Impression with signed addresses, each event its own request: this
#      server (signature check and once-only key) and the server before
#      signed addresses (SIGNING_BASE, which ignores the extra keys), taking
#      turns for ROUNDS rounds on the same list of addresses
#   5. /Impression, this server, ClickHouse stopped (every row waits in the
#      log), then ClickHouse started: the rows must all arrive
# After each phase of a server the rows stored are compared with the
# answered requests: at least the answered count, at most one more per wrk
# connection (wrk stops with up to one request per connection in flight,
# which the server answers and stores but wrk does not count).
#
#   bench/tracking/run.sh [SECONDS]     (default 10; needs build/release)
#
# TRACKING_BASE names the commit of the server before the change (default:
# the last one with the Buffer-table recorder); SIGNING_BASE the commit
# before signed tracking addresses (default 271f564); SERVER_CPUS and WRK_CPUS the
# cores (default 0,1 and 2,3); ROUNDS the turns of the two servers (3);
# TRACKING_SETTINGS extra configuration lines
# for this server (spool_sync_ms=5, say).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
seconds=${1:-10}
rounds=${ROUNDS:-3}
base=${TRACKING_BASE:-709f215}
signing_base=${SIGNING_BASE:-271f564}
bench_key=bench-tracking-key-0123456789abcdef
server_cpus=${SERVER_CPUS:-0,1}
wrk_cpus=${WRK_CPUS:-2,3}
bin="$root/build/release/tovira-adserver"
[ -x "$bin" ] || { echo "build the release binary first (scripts/build.sh release)" >&2; exit 1; }

bench_workspace tracking
build_pre_server "$signing_base" "signed addresses" unsigned
unsigned_bin=$pre_bin
build_pre_server "$base" "the change"

bash "$root/scripts/services.sh" start "$work/services" >/dev/null
eval "$(sed 's/^export //' "$work/services/services.env")"
# The server before the change gets the schema of its own commit (its
# Buffer tables) in a database of its own.
/usr/bin/python3 "$root/deploy/clickhouse/load_schema.py" --database tovira_pre \
  --url "http://127.0.0.1:$click_http_port/" --schema "$pre/deploy/clickhouse/schema.sql"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/key.pem" \
  -out "$work/cert.pem" -days 2 -subj /CN=localhost 2>/dev/null
x25519_openssl_conf "$work/openssl.cnf"
perl "$root/deploy/dev/make_geoip_db.pl" "$work/GeoIP2-City.mmdb"

server_pid=
start_server() {  # NAME BINARY DATABASE -> app_port
  local dir="$work/$1"
  app_port=$(free_port)
  mkdir -p "$dir/log"
  cat > "$dir/configuration.env" <<ENV
app_port=127.0.0.1:$app_port
key_CertFile=$work/cert.pem
key_KeyFile=$work/key.pem
log_path=/log/app.log
app_threads=2
admin_addr=127.0.0.1:$(free_port)
redis_host=$redis_host
redis_port=$redis_port
click_host=$click_host
click_port=$click_port
clickDb_name=$3
click_user=$click_user
click_pass=
geommdb_filepath=$work/GeoIP2-City.mmdb
webpath_delivery=ads.tovira-bench.example
ssp_mainpath=https://ssp.tovira-bench.example/openrtb
shutdown_delay_ms=0
ENV
  # Older servers refuse settings they do not know.
  if [ "$1" = durable ]; then echo "tracking_keys=$bench_key" >> "$dir/configuration.env"; fi
  if [ "$1" = durable ] && [ -n "${TRACKING_SETTINGS:-}" ]; then echo "$TRACKING_SETTINGS" >> "$dir/configuration.env"; fi
  (cd "$dir" && TOVIRA_HOME="$dir" exec taskset -c "$server_cpus" "$2" >"$dir/stdout.log" 2>"$dir/stderr.log") &
  server_pid=$!
  pids+=("$server_pid")
  wait_port "$app_port"
}
stop_server() {
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
}

connections=32
run_wrk() {  # URL -> "rps p99_ms non2xx wrong errors requests"
  local out
  out=$(OPENSSL_CONF="$work/openssl.cnf" taskset -c "$wrk_cpus" \
    wrk -t2 -c"$connections" -d"${seconds}s" --latency -H "Connection: close" "$1")
  echo "$(wrk_figures <<<"$out") $(awk '/requests in/ {print $1}' <<<"$out")"
}

rows() {  # DATABASE TABLE REQUEST_ID [COLUMN]
  curl -s "http://127.0.0.1:$click_http_port/?database=$1" \
    --data-binary "SELECT count() FROM $2 WHERE ${4:-request_id} = toUUID('$3')"
}

status=0
# Waits for the rows of a phase and checks them against its answers.
check_rows() {  # LABEL DATABASE TABLE REQUEST_ID ANSWERED [COLUMN]
  local stored=0
  for _ in $(seq 120); do
    stored=$(rows "$2" "$3" "$4" "${6:-}")
    [ "$stored" -ge "$5" ] && break
    sleep 0.5
  done
  echo "  $1: answered $5, rows stored $stored"
  if [ "$stored" -lt "$5" ] || [ "$stored" -gt $(($5 + connections)) ]; then
    echo "$1: stored rows do not match the answered requests" >&2
    status=1
  fi
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

nginx_port=$(free_port)
mkdir -p "$work/nginx/html"
: > "$work/nginx/html/empty"
start_reference_nginx "$work/nginx" "$nginx_port" "$work/cert.pem" "$work/key.pem"
pids+=("$nginx_pid")
wait_port "$nginx_port"
# The master and its workers on the server's cores.
for p in "$nginx_pid" $(pgrep -P "$nginx_pid"); do taskset -acp "$server_cpus" "$p" >/dev/null; done
read -r ref_rps ref_p99 ref_non2xx _ < <(run_wrk "https://127.0.0.1:$nginx_port/empty")
echo "nginx (empty file): $ref_rps req/s, p99 $ref_p99 ms (non-2xx $ref_non2xx)"
[ "$ref_non2xx" = 0 ] || { echo "nginx did not serve the reference file" >&2; exit 1; }
kill "$nginx_pid"
wait "$nginx_pid" 2>/dev/null || true

# Every event is a request of its own, as pages send them (a repeated
# address is counted once): wrk sends signed addresses of one publisher id
# from a list, and rows are counted by that id. A server before signed
# addresses ignores the extra keys.
targets() {  # ROUTE PUBLISHER_ID -> file of signed targets, more than a run sends
  /usr/bin/python3 "$root/bench/tracking/signed_urls.py" "$bench_key" "$1" "$2" $((seconds * 12000)) \
    "$work/targets-$2.txt"
  echo "$work/targets-$2.txt"
}
run_list() {  # PORT TARGETS -> as run_wrk
  local out
  out=$(OPENSSL_CONF="$work/openssl.cnf" TARGETS="$2" taskset -c "$wrk_cpus" \
    wrk -t2 -c"$connections" -d"${seconds}s" --latency -H "Connection: close" \
    -s "$root/bench/tracking/cycle.lua" "https://127.0.0.1:$1")
  echo "$(wrk_figures <<<"$out") $(awk '/requests in/ {print $1}' <<<"$out")"
}

# The two servers take turns, so that a change in the machine's load
# between phases weighs on both alike; the ratio is of the sums.
pre_sum=0
sum=0
for round in $(seq "$rounds"); do
  start_server pre "$pre_bin" tovira_pre
  rid=$(cat /proc/sys/kernel/random/uuid)
  read -r pre_rps pre_p99 non2xx _ _ requests < <(run_list "$app_port" "$(targets Impression "$rid")")
  echo "round $round, /Impression before the change: $pre_rps req/s, p99 $pre_p99 ms, ratio to nginx $(ratio "$pre_rps" "$ref_rps") (non-2xx $non2xx)"
  check_rows "before the change" tovira_pre tv_data_bkt_m "$rid" "$requests" publisher_id
  stop_server
  start_server durable "$bin" "$clickDb_name"
  rid=$(cat /proc/sys/kernel/random/uuid)
  read -r rps p99 non2xx _ _ requests < <(run_list "$app_port" "$(targets Impression "$rid")")
  echo "round $round, /Impression: $rps req/s, p99 $p99 ms, ratio to nginx $(ratio "$rps" "$ref_rps"), to before the change $(ratio "$rps" "$pre_rps") (non-2xx $non2xx)"
  check_rows "/Impression" "$clickDb_name" tv_data_bkt_m "$rid" "$requests" publisher_id
  pre_sum=$(awk -v a="$pre_sum" -v b="$pre_rps" 'BEGIN { print a + b }')
  sum=$(awk -v a="$sum" -v b="$rps" 'BEGIN { print a + b }')
  [ "$round" = "$rounds" ] || stop_server
done
echo "/Impression over $rounds rounds: ratio to before the change $(ratio "$sum" "$pre_sum")"
rid=$(cat /proc/sys/kernel/random/uuid)
read -r rps p99 non2xx _ _ requests < <(run_list "$app_port" "$(targets Click "$rid")")
echo "/Click: $rps req/s, p99 $p99 ms, ratio to nginx $(ratio "$rps" "$ref_rps") (non-2xx $non2xx)"
check_rows "/Click" "$clickDb_name" tv_data_bkt_c "$rid" "$requests" publisher_id
stop_server

# Signature checks and the once-only key against the server before them, on
# the same kind of list (the older server ignores "exp" and "sig").
unsigned_sum=0
signed_sum=0
for round in $(seq "$rounds"); do
  start_server unsigned "$unsigned_bin" "$clickDb_name"
  rid=$(cat /proc/sys/kernel/random/uuid)
  read -r u_rps u_p99 non2xx _ _ requests < <(run_list "$app_port" "$(targets Impression "$rid")")
  echo "round $round, /Impression before signed addresses: $u_rps req/s, p99 $u_p99 ms (non-2xx $non2xx)"
  check_rows "before signed addresses" "$clickDb_name" tv_data_bkt_m "$rid" "$requests" publisher_id
  stop_server
  start_server durable "$bin" "$clickDb_name"
  rid=$(cat /proc/sys/kernel/random/uuid)
  read -r rps p99 non2xx _ _ requests < <(run_list "$app_port" "$(targets Impression "$rid")")
  echo "round $round, /Impression signed and once-only: $rps req/s, p99 $p99 ms, to before signed addresses $(ratio "$rps" "$u_rps") (non-2xx $non2xx)"
  check_rows "signed and once-only" "$clickDb_name" tv_data_bkt_m "$rid" "$requests" publisher_id
  unsigned_sum=$(awk -v a="$unsigned_sum" -v b="$u_rps" 'BEGIN { print a + b }')
  signed_sum=$(awk -v a="$signed_sum" -v b="$rps" 'BEGIN { print a + b }')
  [ "$round" = "$rounds" ] || stop_server
done
echo "/Impression signed and once-only over $rounds rounds: ratio to before signed addresses $(ratio "$signed_sum" "$unsigned_sum")"

# ClickHouse down: the rows wait in the log and arrive once it is back.
ch_dir="$work/services/clickhouse"
kill "$(cat "$ch_dir/clickhouse.pid")"
while curl -sf "http://127.0.0.1:$click_http_port/ping" >/dev/null; do sleep 0.1; done
rid=$(cat /proc/sys/kernel/random/uuid)
read -r rps p99 non2xx _ _ requests < <(run_list "$app_port" "$(targets Impression "$rid")")
echo "/Impression, ClickHouse down: $rps req/s, p99 $p99 ms, ratio to nginx $(ratio "$rps" "$ref_rps") (non-2xx $non2xx)"
(cd "$ch_dir" && exec /usr/sbin/clickhouse-server --config-file="$ch_dir/config.xml" >>"$ch_dir/stdout.log" 2>&1) &
echo $! > "$ch_dir/clickhouse.pid"
for _ in $(seq 300); do curl -sf "http://127.0.0.1:$click_http_port/ping" >/dev/null && break; sleep 0.1; done
check_rows "/Impression, ClickHouse down, after its return" "$clickDb_name" tv_data_bkt_m "$rid" "$requests" publisher_id
stop_server
exit $status
