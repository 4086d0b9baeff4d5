#!/usr/bin/env bash
# The page runtime's budget in headless Chromium against the real server:
#   1. size: tovira-runtime.js (what every answer loads: the loader without
#      Prebid.js and the player) gzipped, at most 15 KB; Tovira.js (the
#      loader with Prebid.js) and the player beside it;
#   2. what a page with the demo's banner tag fetches: the list of files,
#      never Prebid.js or the player;
#   3. time from navigation to the rendered banner (every image of the slot
#      loaded or failed), median of ROUNDS fresh page loads, for this server
#      and for the server before the page runtime (built from git in this
#      run, as a ratio), taking turns in one browser; the creative as plain
#      markup served by nginx is the floor.
#
#   bench/runtime/run.sh [ROUNDS]    (default 15; needs build/release and
#                                     scripts/build_web.sh's output)
#
# RUNTIME_BASE names the commit of the server before the page runtime
# (default 709f215, the last one whose answers carried their own page code).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
rounds=${1:-15}
base=${RUNTIME_BASE:-709f215}
[ -x "$root/build/release/tovira-adserver" ] || { echo "build the release binary first" >&2; exit 1; }
[ -f "$root/build/web/lib/tovira-runtime.js" ] || { echo "run scripts/build_web.sh first" >&2; exit 1; }

bench_workspace runtime
build_pre_server "$base" "the page runtime"

bash "$root/scripts/services.sh" start "$work/services" >/dev/null
# shellcheck disable=SC1091
source "$work/services/services.env"
TOVIRA_BIN="$root/build/release/tovira-adserver" PRE_BIN="$pre_bin" \
  /usr/bin/python3 "$here/measure.py" "$rounds"
