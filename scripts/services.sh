#!/usr/bin/env bash
# Throw-away Redis and ClickHouse servers for tests and local runs.
#
#   scripts/services.sh start DIR   start both on free loopback ports, data
#                                   under DIR; prints the settings to export
#                                   (also written to DIR/services.env)
#   scripts/services.sh stop DIR    stop what `start` started under DIR
#
# The ClickHouse schema (deploy/clickhouse/schema.sql) is loaded into the
# database $TOVIRA_CLICK_DB (default tovira_test), never into "default": a
# schema that only works in "default" must fail the tests.
set -euo pipefail

cmd=${1:-}
dir=${2:-}
if [ -z "$cmd" ] || [ -z "$dir" ]; then
  echo "usage: $0 start|stop DIR" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
database=${TOVIRA_CLICK_DB:-tovira_test}
if [ "$database" = default ]; then
  echo "services: the test database must not be \"default\"" >&2
  exit 2
fi

free_port() {
  /usr/bin/python3 - <<'PY'
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
PY
}

wait_for() {  # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    if [ $SECONDS -ge $deadline ]; then return 1; fi
    sleep 0.1
  done
}

start_redis() {
  local port; port=$(free_port)
  mkdir -p "$dir/redis"
  redis-server --bind 127.0.0.1 --port "$port" --dir "$dir/redis" --save '' --appendonly no \
    --daemonize yes --pidfile "$dir/redis/redis.pid" --logfile "$dir/redis/redis.log"
  wait_for 10 redis-cli -h 127.0.0.1 -p "$port" ping || { echo "redis did not start" >&2; exit 1; }
  echo "$port"
}

start_clickhouse() {
  local tcp http; tcp=$(free_port); http=$(free_port)
  local ch="$dir/clickhouse"
  mkdir -p "$ch/data" "$ch/tmp"
  cat > "$ch/users.xml" <<XML
<?xml version="1.0"?>
<yandex>
  <profiles><default></default></profiles>
  <users>
    <default>
      <password></password>
      <networks><ip>127.0.0.1</ip><ip>::1</ip></networks>
      <profile>default</profile>
      <quota>default</quota>
    </default>
  </users>
  <quotas><default></default></quotas>
</yandex>
XML
  cat > "$ch/config.xml" <<XML
<?xml version="1.0"?>
<yandex>
  <logger><level>warning</level><log>$ch/server.log</log><errorlog>$ch/error.log</errorlog></logger>
  <listen_host>127.0.0.1</listen_host>
  <tcp_port>$tcp</tcp_port>
  <http_port>$http</http_port>
  <mark_cache_size>5368709</mark_cache_size>
  <path>$ch/data/</path>
  <tmp_path>$ch/tmp/</tmp_path>
  <users_config>$ch/users.xml</users_config>
  <default_profile>default</default_profile>
  <default_database>default</default_database>
</yandex>
XML
  (cd "$ch" && exec /usr/sbin/clickhouse-server --config-file="$ch/config.xml" >"$ch/stdout.log" 2>&1 </dev/null) &
  echo $! > "$ch/clickhouse.pid"
  wait_for 30 curl -sf "http://127.0.0.1:$http/ping" || { echo "clickhouse did not start" >&2; cat "$ch/error.log" >&2 || true; exit 1; }
  /usr/bin/python3 "$root/deploy/clickhouse/load_schema.py" --database "$database" \
    --url "http://127.0.0.1:$http/" >&2
  echo "$tcp $http"
}

stop_pidfile() {
  local pidfile=$1
  [ -f "$pidfile" ] || return 0
  local pid; pid=$(cat "$pidfile")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$pidfile"
}

case "$cmd" in
  start)
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    redis_port=$(start_redis)
    read -r ch_tcp ch_http < <(start_clickhouse)
    cat > "$dir/services.env" <<ENV
export redis_host=127.0.0.1
export redis_port=$redis_port
export click_host=127.0.0.1
export click_port=$ch_tcp
export click_http_port=$ch_http
export clickDb_name=$database
export click_user=default
export click_pass=
ENV
    cat "$dir/services.env"
    ;;
  stop)
    dir=$(cd "$dir" 2>/dev/null && pwd) || exit 0
    stop_pidfile "$dir/redis/redis.pid"
    stop_pidfile "$dir/clickhouse/clickhouse.pid"
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
