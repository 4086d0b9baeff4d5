# shellcheck shell=bash disable=SC2034,SC2154  # sets work, pids, nginx_pid for the caller; reads its root
# What the benchmark scripts share; sourced by their run.sh after setting
# `root` (the checkout).
#
#   bench_workspace NAME    a fresh temp directory in `work`; on exit every
#                           pid in `pids` is killed, the services under
#                           $work/services stopped and the directory removed
#   free_port               prints a free loopback port
#   wait_port PORT          waits until something listens on PORT
#   start_reference_nginx DIR PORT CERT KEY
#
# Runs nginx in the background (its pid in nginx_pid) on 127.0.0.1:PORT over
# TLS 1.2-1.3 with the given certificate, keep-alive off as the ad server,
# serving the files the caller put under DIR/html.
start_reference_nginx() {
  local dir=$1 port=$2 cert=$3 key=$4
  mkdir -p "$dir/html" "$dir/tmp"
  # nginx's workers run as an unprivileged user: they must reach the files
  # (the key stays readable by the master only).
  chmod o+x "$(dirname "$dir")"
  chmod 755 "$dir" "$dir/html"
  chmod -R a+rX "$dir/html"
  cat > "$dir/nginx.conf" <<CONF
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $dir/tmp; proxy_temp_path $dir/tmp;
  fastcgi_temp_path $dir/tmp; uwsgi_temp_path $dir/tmp; scgi_temp_path $dir/tmp;
  keepalive_timeout 0;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $cert;
    ssl_certificate_key $key;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $dir/html;
  }
}
CONF
  nginx -c "$dir/nginx.conf" -g 'daemon off;' &
  nginx_pid=$!
}

bench_workspace() {
  work=$(mktemp -d "/tmp/tovira-bench-$1.XXXXXX")
  pids=()
  trap bench_cleanup EXIT
}

# shellcheck disable=SC2317  # run by the trap
bench_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  bash "$root/scripts/services.sh" stop "$work/services" >/dev/null 2>&1 || true
  rm -rf "$work"
}

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_port() {
  for _ in $(seq 1 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}
