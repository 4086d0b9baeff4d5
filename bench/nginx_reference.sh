# The benchmarks' reference server, sourced by their run.sh scripts.
#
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
