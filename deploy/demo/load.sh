#!/usr/bin/env bash
# Loads the demo catalogue into a Redis server:  deploy/demo/load.sh HOST PORT
# The password, if the server needs one, is taken from redis_password.
set -euo pipefail

host=${1:?usage: load.sh HOST PORT}
port=${2:?usage: load.sh HOST PORT}
here=$(cd "$(dirname "$0")" && pwd)

if [ -n "${redis_password:-}" ]; then
  export REDISCLI_AUTH="$redis_password"  # kept off the command line
fi

# Comments and blank lines are not commands.
replies=$(grep -v -e '^#' -e '^[[:space:]]*$' "$here/catalogue.redis" | redis-cli -h "$host" -p "$port")
if grep -q -e '^ERR' -e '^(error)' -e '^WRONGTYPE' -e '^NOAUTH' -e '^Invalid argument' <<<"$replies"; then
  echo "loading the demo catalogue failed:" >&2
  grep -e '^ERR' -e '^(error)' -e '^WRONGTYPE' -e '^NOAUTH' -e '^Invalid argument' <<<"$replies" >&2
  exit 1
fi
echo "demo catalogue loaded into $host:$port"
