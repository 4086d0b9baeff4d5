#!/usr/bin/env bash
# RTB demand under load: a banner tag whose ad unit's only level holds five
# RTB sources, all posted to one loopback SSP service (slow_ssp.py) that
# answers every bid request with a bid after a fixed delay. Prints
#   1. the median and 99th-percentile latency of one "/AdAsync" at a time
#      (keep-alive, after TLS set-up), next to one bid request posted
#      straight to the SSP service the same way: their difference is what
#      the server adds to the SSP's delay;
#   2. throughput and 99th-percentile latency under wrk with
#      "Connection: close", as a ratio to nginx serving the same answer over
#      the same certificate;
#   3. the outgoing connections the server opened per "/AdAsync" request
#      and per SSP call in each phase (the connection pool keeps them well
#      below 1).
# One request at a time, every answer must carry the SSP's banner. Under
# wrk an answer without it is counted, not failed: the RTB deadline counts
# from the request's arrival, so a request that waited too long for the
# server ends its level without a bid, as it should.
#
#   bench/rtb/run.sh [SECONDS] [DELAY_MS]   (defaults 10 and 20; needs build/release,
#                                            or the server binary in TOVIRA_BIN)
# shellcheck disable=SC2154  # redis_*, click_*: services.env
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
seconds=${1:-10}
delay_ms=${2:-20}
sources=5
bin=${TOVIRA_BIN:-$root/build/release/tovira-adserver}
[ -x "$bin" ] || { echo "build the release binary first (scripts/build.sh release)" >&2; exit 1; }
python=/usr/bin/python3

bench_workspace rtb

bench_services

# The demo catalogue, then a tag and an ad unit whose level holds copies of
# the demo RTB source.
bash "$root/deploy/demo/load.sh" "$redis_host" "$redis_port" >/dev/null
$python - "$sources" "$work/tag" <<'PY' | redis-cli -h "$redis_host" -p "$redis_port" >"$work/seed.log"
import json, shlex, sys, uuid
tag, unit = str(uuid.uuid4()), str(uuid.uuid4())
ids = [str(uuid.uuid4()) for _ in range(int(sys.argv[1]))]
def hset(key, fields):
    print("HSET", key, " ".join(shlex.quote(str(x)) for kv in fields.items() for x in kv))
for n, source in enumerate(ids):
    settings = {"endpoint": f"http://ssp-{n}.bench.example/bid", "auction_type": "1", "tmax": "300",
                "site": "bench-site", "publisherId": "HM-1001", "test": "0", "instl": "0", "tagid": f"bench-{n}",
                "cat": ["IAB25"], "adomain": "", "bundle": "", "pmp": {"enabled": False, "deals": []},
                "mimes": {"image": ["image/png"], "video": [], "vpaid": []}, "cookie_sync_url": ""}
    hset(f"Adsource_{source}", {"adsourceid": source, "name": f"Bench RTB {n}", "adformat": "Banner",
                                "adtype": "B_HTML", "env_type": 1, "status": 1,
                                "provider": "1b2c3d4e-5f6a-4b7c-9d8e-0f1a2b3c4d5e",
                                "publisher": "5f2c1a3e-8d4b-4c6f-9a1e-2b3c4d5e6f70", "banner_size": 2,
                                "bidprice": 0.8, "owned_by": 0, "src_obj": json.dumps(settings), "capping": ""})
hset(f"AdUnit_{unit}", {"adunit_id": unit, "adunit_type": 1, "envtype": 1, "status": 1, "banner_size": 2,
                        "name": "Bench RTB 300x250", "publisher": "5f2c1a3e-8d4b-4c6f-9a1e-2b3c4d5e6f70"})
hset(f"adunit_adsource_{unit}", {"priority_1": json.dumps([{"adsourceid": s} for s in ids])})
hset(f"Tag_{tag}", {"tag_id": tag, "publisher_id": "5f2c1a3e-8d4b-4c6f-9a1e-2b3c4d5e6f70", "name": "Bench RTB",
                    "tag_type": 1, "status": 1, "template_id": "3e1d9a7c-5b2f-4e8a-9c6d-0f1e2d3c4b5a",
                    "banner_adunit_id": unit, "video_adunit_id": ""})
with open(sys.argv[2], "w") as f:
    f.write(tag)
PY
tag_id=$(cat "$work/tag")
if grep -q -e '^ERR' -e '^(error)' "$work/seed.log"; then
  echo "seeding the catalogue failed: $(cat "$work/seed.log")" >&2
  exit 1
fi

ssp_port=$(free_port)
control_port=$(free_port)
$python "$here/slow_ssp.py" "$ssp_port" "$control_port" "$delay_ms" &
pids+=($!)
wait_port "$control_port"
ssp_counts() { curl -s "http://127.0.0.1:$control_port/"; }

page="https://www.hanbit-media.example/news/2026/12/15/markets-close-higher.html"
loc=$($python -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$page")
path="/AdAsync?tagid=$tag_id&loc=$loc"
agent="Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36"
headers=(-H "User-Agent: $agent" -H "Referer: $page" -H "Cookie: b_id=bench-visitor")
expected="Bench SSP banner"

server_port=$(free_port)
mkdir -p "$work/server/log"
{
  bench_settings "$server_port" "$redis_port"
  echo "ssp_mainpath=http://127.0.0.1:$ssp_port/openrtb"
} > "$work/server/configuration.env"
(cd "$work/server" && exec env -i PATH="$PATH" HOME="$work/server" TOVIRA_HOME="$work/server" "$bin" \
  >"$work/server/stdout.log" 2>"$work/server/stderr.log") &
server_pid=$!
pids+=("$server_pid")
wait_port "$server_port"

fetch_expecting "https://127.0.0.1:$server_port$path" "$work/answer.js" "$expected"

# --- One request at a time ----------------------------------------------
before=$(ssp_counts)
$python - "$server_port" "$ssp_port" "$path" "$agent" "$page" "$expected" "$delay_ms" "$sources" <<'PY'
import http.client, ssl, statistics, sys, time
server_port, ssp_port, path, agent, page, expected, delay, sources = sys.argv[1:9]
context = ssl.create_default_context()
context.check_hostname, context.verify_mode = False, ssl.CERT_NONE
def timed(connection, method, url, body=None, headers={}):
    # The server closes every connection after its answer, so each request
    # to it opens a new one: the TCP and TLS set-up is done before the clock
    # starts, as the SSP's connection is already open.
    if connection.sock is None:
        connection.connect()
    started = time.perf_counter()
    connection.request(method, url, body=body, headers=headers)
    answer = connection.getresponse().read()
    return (time.perf_counter() - started) * 1000, answer
ad = http.client.HTTPSConnection("127.0.0.1", int(server_port), context=context)
ssp = http.client.HTTPConnection("127.0.0.1", int(ssp_port))
headers = {"User-Agent": agent, "Referer": page, "Cookie": "b_id=bench-visitor"}
for _ in range(10):
    timed(ad, "GET", path, headers=headers)
ads, direct = [], []
for _ in range(200):
    ms, answer = timed(ad, "GET", path, headers=headers)
    if expected.encode() not in answer:
        sys.exit("an answer without the SSP's banner")
    ads.append(ms)
    direct.append(timed(ssp, "POST", "/openrtb", body=b"{}", headers={"Content-Type": "application/json"})[0])
def p99(values): return sorted(values)[int(len(values) * 0.99) - 1]
print(f"one request at a time (200; after the TLS set-up for the server, keep-alive for the SSP), SSP delay {delay} ms:")
print(f"  bid request straight to the SSP: median {statistics.median(direct):.1f} ms, p99 {p99(direct):.1f} ms")
print(f"  /AdAsync with {sources} RTB sources:     median {statistics.median(ads):.1f} ms, p99 {p99(ads):.1f} ms")
print(f"  added by the server: median {statistics.median(ads) - statistics.median(direct):.1f} ms, "
      f"p99 {p99(ads) - p99(direct):.1f} ms")
PY
after=$(ssp_counts)
per_request() {  # BEFORE AFTER AD_REQUESTS OWN LABEL: connections opened between two counts,
                 # less OWN opened by the benchmark's direct client
  $python - "$@" <<'PY'
import json, sys
a, b, ads, own, label = json.loads(sys.argv[1]), json.loads(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
calls = b["requests"] - a["requests"]
connections = b["connections"] - a["connections"] - own
print(f"  outgoing connections ({label}): {connections} for {ads} /AdAsync requests and {calls} SSP calls: "
      f"{connections / max(ads, 1):.3f} per /AdAsync, {connections / max(calls, 1):.4f} per SSP call")
PY
}
per_request "$before" "$after" 210 1 "one at a time"

# --- Throughput against nginx -------------------------------------------
nginx_port=$(free_port)
mkdir -p "$work/nginx/html"
cp "$work/answer.js" "$work/nginx/html/ad.js"   # the same bytes, so the same size
start_reference_nginx "$work/nginx" "$nginx_port" "$work/cert.pem" "$work/key.pem"
pids+=("$nginx_pid")
wait_port "$nginx_port"

connections=32
run_wrk() {  # LABEL URL -> prints figures, sets rps p99 non2xx wrong errors
  local label=$1 url=$2 out
  out=$(wrk -t2 -c"$connections" -d"${seconds}s" --latency -H "Connection: close" "${headers[@]}" \
    -s "$root/bench/adasync/check.lua" "$url" -- "$expected")
  echo "$out" >>"$work/wrk.log"
  read -r rps p99 non2xx wrong errors < <(wrk_figures <<<"$out")
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  printf '  %-9s %9s req/s, p99 %7s ms; %d answers, non-2xx %d, socket errors %d, without the banner %d\n' \
    "$label" "$rps" "$p99" "$requests" "$non2xx" "$errors" "$wrong"
}
echo "wrk -t2 -c$connections -d${seconds}s, TLS, Connection: close, answer $(stat -c %s "$work/answer.js") bytes:"
run_wrk nginx "https://127.0.0.1:$nginx_port/ad.js"
ref_rps=$rps ref_p99=$p99
status=0
if [ "$wrong" -ne 0 ] || [ "$non2xx" -ne 0 ]; then
  echo "nginx did not answer the reference file" >&2
  status=1
fi
before=$(ssp_counts)
run_wrk /AdAsync "https://127.0.0.1:$server_port$path"
after=$(ssp_counts)
awk -v a="$rps" -v b="$ref_rps" -v p="$p99" -v q="$ref_p99" \
  'BEGIN { printf "  ratio to nginx: throughput %.2f, p99 latency %.1f\n", a / b, p / q }'
per_request "$before" "$after" "$requests" 0 "under wrk"
if [ "$non2xx" -ne 0 ]; then
  echo "/AdAsync answered with an error status" >&2
  status=1
fi
exit $status
