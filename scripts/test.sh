#!/usr/bin/env bash
# The whole test run: packages, both builds, throw-away Redis and ClickHouse,
# then every test of both builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
bash scripts/build.sh
bash scripts/build_web.sh

services=$(mktemp -d /tmp/tovira-services.XXXXXX)
cleanup() { bash "$root/scripts/services.sh" stop "$services" || true; rm -rf "$services"; }
trap cleanup EXIT
bash scripts/services.sh start "$services" >/dev/null
# shellcheck disable=SC1091
source "$services/services.env"

status=0
for build in release asan; do
  echo "== tests: $build"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "build/$build" --output-on-failure -j "$(nproc)" || status=1
done
exit $status
