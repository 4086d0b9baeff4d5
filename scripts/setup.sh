#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, run and
# benchmark, and the browser tests' npm packages (tests/browser, from its
# package-lock.json). Idempotent: when everything is present it does nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config ccache clang
  # libraries
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libssl-dev libhiredis-dev libmaxminddb-dev libabsl-dev libjemalloc-dev libspdlog-dev libfmt-dev
  uuid-dev libgtest-dev libgmock-dev libbenchmark-dev libpugixml-dev libexpat1-dev
  # services and tools used by tests, local runs and benchmarks
  redis-server redis-tools clickhouse-server clickhouse-client
  libmaxmind-db-writer-perl openssl curl wrk nginx-light
  python3-clickhouse-driver
  # headless browser and its driver's runtime for the page tests
  chromium nodejs
  # short test videos for the player tests
  ffmpeg
  # parsing and writing outside VAST documents (adapter video bids)
  libxml2-dev
  # systemd-analyze checks the production service unit
  systemd
  # ZooKeeper for the replicated ClickHouse cluster schema's test
  zookeeper
  # the operator metrics' registry and text format (core library), and the
  # Prometheus project's own text-format parser that checks a scrape
  # (promtool comes only with the whole prometheus server package)
  prometheus-cpp-dev python3-prometheus-client
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# playwright-core drives the Debian Chromium above; it never downloads a
# browser of its own. Reinstalled only when the lock file changed.
browser="$root/tests/browser"
if [ ! -f "$browser/node_modules/.package-lock.json" ] ||
   [ "$browser/package-lock.json" -nt "$browser/node_modules/.package-lock.json" ]; then
  echo "setup: installing the browser tests' npm packages"
  (cd "$browser" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
