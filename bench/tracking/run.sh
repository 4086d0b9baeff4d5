#!/usr/bin/env bash
# Tracking throughput: wrk (one request per connection, as the server
# answers) against "/Impression" and "/Click" for a fixed time, then the rows
# stored for the run compared with the answered requests (they must be
# equal), and the throughput as a ratio to nginx serving an empty file over
# the same TLS certificate in the same run. wrk stops with up to one request
# per connection in flight: the server answers and stores those too, but wrk
# does not count them, so the stored rows may exceed the counted answers by
# at most the number of connections.
#
# A second phase stops ClickHouse and measures /Impression again while every
# row goes to the local spool, then starts ClickHouse and checks that the
# spooled rows arrive; both figures are ratios to the same nginx run.
#
#   bench/tracking/run.sh [SECONDS]      (default 10; needs build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
seconds=${1:-10}
bin="$root/build/release/tovira-adserver"
[ -x "$bin" ] || { echo "build the release binary first (scripts/build.sh release)" >&2; exit 1; }

bench_workspace tracking

bash "$root/scripts/services.sh" start "$work/services" >/dev/null
# shellcheck disable=SC1091
source "$work/services/services.env"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/key.pem" \
  -out "$work/cert.pem" -days 2 -subj /CN=localhost 2>/dev/null

# The server.
app_port=$(free_port)
mkdir -p "$work/app/log"
cat > "$work/app/configuration.env" <<ENV
app_port=127.0.0.1:$app_port
key_CertFile=$work/cert.pem
key_KeyFile=$work/key.pem
log_path=/log/app.log
geommdb_filepath=$work/GeoIP2-City.mmdb
webpath_delivery=ads.tovira-bench.example
ssp_mainpath=https://ssp.tovira-bench.example/openrtb
admin_addr=127.0.0.1:$(free_port)
shutdown_delay_ms=0
ENV
perl "$root/deploy/dev/make_geoip_db.pl" "$work/GeoIP2-City.mmdb"
(cd "$work/app" && TOVIRA_HOME="$work/app" exec "$bin" >"$work/app/stdout.log" 2>"$work/app/stderr.log") &
pids+=($!)

# The reference: nginx, same certificate, an empty file.
nginx_port=$(free_port)
mkdir -p "$work/nginx/html"
: > "$work/nginx/html/empty"
start_reference_nginx "$work/nginx" "$nginx_port" "$work/cert.pem" "$work/key.pem"
pids+=("$nginx_pid")

wait_port "$app_port"
wait_port "$nginx_port"

# wrk prints "N requests in Xs"; completed answers only.
connections=32
run_wrk() {  # URL -> "requests rps non2xx"
  local out; out=$(wrk -t2 -c"$connections" -d"${seconds}s" -H "Connection: close" "$1")
  local requests rps non2xx
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  non2xx=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
  echo "$requests $rps ${non2xx:-0}"
}

rows() {  # TABLE REQUEST_ID
  curl -s "http://127.0.0.1:$click_http_port/" \
    --data-binary "SELECT count() FROM $1 WHERE request_id = toUUID('$2')"
}

read -r _ ref_rps ref_non2xx < <(run_wrk "https://127.0.0.1:$nginx_port/empty")
echo "nginx (empty file, TLS, Connection: close): $ref_rps req/s (non-2xx $ref_non2xx)"
if [ "$ref_non2xx" != 0 ]; then
  echo "nginx did not serve the reference file" >&2
  exit 1
fi

status=0
for endpoint in Impression Click; do
  rid=$(cat /proc/sys/kernel/random/uuid)
  if [ "$endpoint" = Impression ]; then
    url="https://127.0.0.1:$app_port/Impression?req_id=$rid&publisher_id=$rid&won_price=2.5&res_cur=USD&owned_by=0"
    table=tv_data_bkt_m
  else
    url="https://127.0.0.1:$app_port/Click?requestid=$rid&adsourceid=$rid"
    table=tv_data_bkt_c
  fi
  read -r requests rps non2xx < <(run_wrk "$url")
  stored=$(rows "$table" "$rid")
  ratio=$(awk -v a="$rps" -v b="$ref_rps" 'BEGIN { printf "%.2f", a / b }')
  echo "/$endpoint: $rps req/s, ratio to nginx $ratio; answered $requests (non-2xx $non2xx), rows stored $stored"
  if [ "$stored" -lt "$requests" ] || [ "$stored" -gt $((requests + connections)) ]; then
    echo "/$endpoint: stored rows do not match the answered requests" >&2
    status=1
  fi
done

# ClickHouse down: the rows go to the spool and come back once it returns.
ch_dir="$work/services/clickhouse"
kill "$(cat "$ch_dir/clickhouse.pid")"
while curl -sf "http://127.0.0.1:$click_http_port/ping" >/dev/null; do sleep 0.1; done
rid=$(cat /proc/sys/kernel/random/uuid)
url="https://127.0.0.1:$app_port/Impression?req_id=$rid&publisher_id=$rid&won_price=2.5&res_cur=USD&owned_by=0"
read -r requests rps non2xx < <(run_wrk "$url")
ratio=$(awk -v a="$rps" -v b="$ref_rps" 'BEGIN { printf "%.2f", a / b }')
echo "/Impression, ClickHouse down (spooling): $rps req/s, ratio to nginx $ratio; answered $requests (non-2xx $non2xx)"
(cd "$ch_dir" && exec /usr/sbin/clickhouse-server --config-file="$ch_dir/config.xml" >>"$ch_dir/stdout.log" 2>&1) &
echo $! > "$ch_dir/clickhouse.pid"
for _ in $(seq 300); do curl -sf "http://127.0.0.1:$click_http_port/ping" >/dev/null && break; sleep 0.1; done
stored=0
for _ in $(seq 120); do
  stored=$(rows tv_data_bkt_m "$rid")
  [ "$stored" -ge "$requests" ] && break
  sleep 0.5
done
echo "/Impression, ClickHouse down: rows stored after its return $stored (answered $requests)"
if [ "$stored" -lt "$requests" ] || [ "$stored" -gt $((requests + connections)) ]; then
  echo "/Impression, ClickHouse down: spooled rows do not match the answered requests" >&2
  status=1
fi
exit $status
