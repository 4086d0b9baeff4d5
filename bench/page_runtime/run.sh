#!/usr/bin/env bash
# The page runtime's budget in Chromium:
#   1. size: the runtime (what every answer loads) gzipped, at most 15 KB,
#      next to the Prebid.js loader and the player, which a page fetches only
#      when one of its slots needs them;
#   2. what a page with the demo's banner tags fetches: never Prebid.js or
#      the player;
#   3. time from navigation to the rendered banner (every image of the slot
#      loaded or failed), median of ROUNDS fresh page loads,
#      as a ratio to the same creative in plain markup served by nginx,
#      measured in the same run.
#
#   bench/page_runtime/run.sh [ROUNDS]   (default 15; needs build/release and
#                                         scripts/build_web.sh's output)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
rounds=${1:-15}
[ -x "$root/build/release/tovira-adserver" ] || { echo "build the release binary first" >&2; exit 1; }
[ -f "$root/build/web/lib/tovira-runtime.js" ] || { echo "run scripts/build_web.sh first" >&2; exit 1; }

bench_workspace page_runtime
bash "$root/scripts/services.sh" start "$work/services" >/dev/null
# shellcheck disable=SC1091
source "$work/services/services.env"
TOVIRA_BIN="$root/build/release/tovira-adserver" /usr/bin/python3 "$here/measure.py" "$rounds"
