# shellcheck shell=bash disable=SC2034,SC2154  # sets work, pids, nginx_pid, pre, pre_bin for the caller; reads its root
# What the benchmark scripts share; sourced by their run.sh after setting
# `root` (the checkout).
#
#   bench_workspace NAME    a fresh temp directory in `work`; on exit every
#                           pid in `pids` is killed, the services under
#                           $work/services stopped and the directory removed
#   build_pre_server REV WHAT
#                           builds the server of commit REV (WHAT names it in
#                           the progress line) in a temporary worktree
#                           $work/pre, removed on exit; its binary in pre_bin
#   free_port               prints a free loopback port
#   wait_port PORT          waits until something listens on PORT
#   start_reference_nginx DIR PORT CERT KEY
#   bench_services          starts throw-away Redis and ClickHouse under
#                           $work/services (their addresses become shell
#                           variables), makes $work/cert.pem and key.pem and
#                           the development GeoIP file
#   bench_settings PORT REDIS_PORT
#                           prints a server's configuration.env: TLS with
#                           $work/cert.pem, the services of services.env
#                           (eval'd into shell variables), the development
#                           GeoIP file $work/GeoIP2-City.mmdb, public URLs
#                           on example hosts
#   fetch_expecting URL FILE TEXT
#                           one request with the caller's `headers` array into
#                           FILE; fails unless the answer holds TEXT
#   wrk_figures             reads wrk --latency output (with check.lua's
#                           line) and prints "rps p99_ms non2xx wrong errors"
#   x25519_openssl_conf FILE
#                           writes an OpenSSL configuration whose key share is
#                           X25519, as browsers offer first; run wrk with
#                           OPENSSL_CONF=FILE (this machine's default, P-384,
#                           costs more CPU per handshake than most routes)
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
  pre_trees=()
  trap bench_cleanup EXIT
}

# shellcheck disable=SC2317  # run by the trap
bench_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  bash "$root/scripts/services.sh" stop "$work/services" >/dev/null 2>&1 || true
  rm -rf "$work"
}

# Builds COMMIT (the server before WHAT) into $work/NAME (default pre);
# sets pre (its tree) and pre_bin. Every tree built is removed at exit.
build_pre_server() {  # COMMIT WHAT [NAME]
  pre="$work/${3:-pre}"
  pre_trees+=("$pre")
  # shellcheck disable=SC2016  # expanded when the trap runs
  trap 'for t in "${pre_trees[@]}"; do git -C "$root" worktree remove --force "$t" >/dev/null 2>&1 || true; done; bench_cleanup' EXIT
  echo "building the server before $2 ($1) in $pre"
  git -C "$root" worktree add --detach "$pre" "$1" >/dev/null 2>&1
  TOVIRA_JOBS=${TOVIRA_JOBS:-4} bash "$pre/scripts/build.sh" server >"$work/${3:-pre}-build.log" 2>&1 ||
    { tail -20 "$work/${3:-pre}-build.log" >&2; exit 1; }
  pre_bin="$pre/build/release/tovira-adserver"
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

bench_services() {
  bash "$root/scripts/services.sh" start "$work/services" >/dev/null
  # Plain shell variables: servers get a clean environment, so only their
  # configuration file decides where they connect.
  eval "$(sed 's/^export //' "$work/services/services.env")"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/key.pem" \
    -out "$work/cert.pem" -days 2 -subj /CN=localhost 2>/dev/null
  perl "$root/deploy/dev/make_geoip_db.pl" "$work/GeoIP2-City.mmdb"
}

# shellcheck disable=SC2154  # redis_host, click_*: set by bench_services
bench_settings() {
  cat <<ENV
app_port=127.0.0.1:$1
key_CertFile=$work/cert.pem
key_KeyFile=$work/key.pem
log_path=/log/app.log
redis_host=$redis_host
redis_port=$2
redis_password=
click_host=$click_host
click_port=$click_port
clickDb_name=$clickDb_name
click_user=$click_user
click_pass=$click_pass
geommdb_filepath=$work/GeoIP2-City.mmdb
webpath_protocol=https://
webpath_delivery=ads.tovira-bench.example
webpath_images=cdn.tovira-bench.example/creatives/images
webpath_image=cdn.tovira-bench.example/creatives/html5
file_commonpath=https://ads.tovira-bench.example/
library_path=https://ads.tovira-bench.example/lib/
player_path=https://ads.tovira-bench.example/player/
video_source=https://ads.tovira-bench.example/media/
script_viewability=https://ads.tovira-bench.example/lib/viewability.js
script_jquery=https://ads.tovira-bench.example/lib/jquery-1.12.1.min.js
ssp_mainpath=https://ssp.tovira-bench.example/openrtb
admin_addr=127.0.0.1:$(free_port)
shutdown_delay_ms=0
ENV
}

# shellcheck disable=SC2154  # headers: the caller's
fetch_expecting() {
  curl -sk --fail -o "$2" "${headers[@]}" "$1"
  if ! grep -qF "$3" "$2"; then
    echo "the answer does not hold \"$3\":" >&2
    head -c 600 "$2" >&2; echo >&2
    return 1
  fi
}

wrk_figures() {
  awk '
    /Requests\/sec/ { rps = $2 }
    /^ +99%/ { v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
               p99 = v * (unit == "us" ? 0.001 : unit == "s" ? 1000 : unit == "m" ? 60000 : 1) }
    /Non-2xx/ { non2xx = $NF }
    /wrong answers/ { wrong = $NF }
    /Socket errors/ { gsub(/,/, ""); errors = $4 + $6 + $8 + $10 }
    END { printf "%s %.2f %d %d %d\n", rps, p99, non2xx, wrong, errors }'
}

x25519_openssl_conf() {
  cat > "$1" <<'CNF'
openssl_conf = openssl_init
[openssl_init]
ssl_conf = ssl_sect
[ssl_sect]
system_default = system_default_sect
[system_default_sect]
Groups = X25519
CNF
}
