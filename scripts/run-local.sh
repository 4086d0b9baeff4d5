#!/usr/bin/env bash
# Runs the server locally on https://127.0.0.1:8443 with throw-away Redis and
# ClickHouse, a self-signed certificate and the demo catalogue, and the demo
# publisher page on https://127.0.0.1:8446/ with the platform's static files
# (viewability script, creatives) on https://127.0.0.1:8445/, served by nginx.
# Everything it creates lives under .local/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

step() { echo "== $*"; }

step "installing missing packages (scripts/setup.sh)"
bash scripts/setup.sh
step "building the server only: build/release/tovira-adserver (a first build takes several minutes)"
bash scripts/build.sh server

step "preparing .local/ (certificate, GeoIP database) and configuration.env"
local_dir="$root/.local"
mkdir -p "$local_dir/log"
if [ ! -f "$local_dir/cert.pem" ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$local_dir/key.pem" -out "$local_dir/cert.pem" -days 825 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>/dev/null
fi
# A small GeoIP2-City-shaped database for local visitors' geography.
if [ ! -f "$local_dir/GeoIP2-City.mmdb" ]; then
  perl deploy/dev/make_geoip_db.pl "$local_dir/GeoIP2-City.mmdb"
fi
if [ ! -f "$root/configuration.env" ]; then
  sed -e "s|^key_CertFile=.*|key_CertFile=$local_dir/cert.pem|" \
      -e "s|^key_KeyFile=.*|key_KeyFile=$local_dir/key.pem|" \
      -e "s|^geommdb_filepath=.*|geommdb_filepath=$local_dir/GeoIP2-City.mmdb|" \
      -e "s|^ssp_ca_file=.*|ssp_ca_file=$local_dir/cert.pem|" \
      -e "s|^tracking_keys=.*|tracking_keys=$(openssl rand -hex 32)|" \
      configuration.env.example > "$root/configuration.env"
fi

# The country code table of bid requests, read from the working directory.
if [ ! -e "$root/countrycode.json" ]; then ln -s deploy/countrycode.json "$root/countrycode.json"; fi

services="$local_dir/services"
bash scripts/services.sh stop "$services" 2>/dev/null || true
# Everything started from here on is stopped when the script ends, however
# it ends: Ctrl-C, SIGTERM, a failing step or the server exiting.
server_pid=""
site_pid=""
ssp_pid=""
bidder_pid=""
stop_all() {
  trap - EXIT INT TERM HUP
  local pid
  for pid in $server_pid $site_pid $bidder_pid $ssp_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $server_pid $site_pid $bidder_pid $ssp_pid; do wait "$pid" 2>/dev/null || true; done
  # nginx started by an earlier, killed run of demo_site.sh
  if [ -f "$local_dir/site/nginx.pid" ]; then kill "$(cat "$local_dir/site/nginx.pid")" 2>/dev/null || true; fi
  bash "$root/scripts/services.sh" stop "$services" >/dev/null 2>&1 || true
  echo "== stopped the server, the demo site, the demo SSP and bidder, Redis and ClickHouse"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
step "starting Redis and ClickHouse under $services"
TOVIRA_CLICK_DB=tovira bash scripts/services.sh start "$services" >/dev/null
# shellcheck disable=SC1091
source "$services/services.env"
step "loading the demo catalogue"
if [ -x "$root/deploy/demo/load.sh" ]; then
  bash "$root/deploy/demo/load.sh" "$redis_host" "$redis_port"
fi

# The demo publisher site and the static files (nginx, in the background).
step "bundling the page-side scripts (web/)"
bash scripts/build_web.sh
step "starting the demo publisher site and the static files (nginx)"
if [ -f "$local_dir/site/nginx.pid" ]; then kill "$(cat "$local_dir/site/nginx.pid")" 2>/dev/null || true; fi
bash scripts/demo_site.sh "$local_dir/site" https://127.0.0.1:8443/ a7f3c9e1-4b2d-4c8e-9f1a-3d5e7b9c1f2a \
  "$local_dir/cert.pem" "$local_dir/key.pem" 8446 8445 &
site_pid=$!

# The demo SSP service answering the demo RTB source (ssp_mainpath).
step "starting the demo SSP service on https://127.0.0.1:8444/openrtb"
python3 deploy/demo/demo_ssp.py 8444 "$local_dir/cert.pem" "$local_dir/key.pem" &
ssp_pid=$!

# The demo Prebid bidder answering the demo page's header bidding placement.
step "starting the demo Prebid bidder on https://127.0.0.1:8447/Adapter"
python3 deploy/demo/demo_bidder.py 8447 "$local_dir/cert.pem" "$local_dir/key.pem" >/dev/null &
bidder_pid=$!

export TOVIRA_HOME="$local_dir"
echo "serving on https://127.0.0.1:8443 (logs under $local_dir/log)"
echo "demo publisher page: https://127.0.0.1:8446/ (self-signed certificate: accept it for 8443, 8445, 8446 and 8447)"
echo "header-bidding demo page: https://127.0.0.1:8446/adapter.html"
echo "stop with Ctrl-C (or SIGTERM to this script): it stops everything it started"
build/release/tovira-adserver &
server_pid=$!
# Waiting in the background lets the traps above run at once on a signal.
status=0
wait "$server_pid" || status=$?
server_pid=""
exit "$status"
