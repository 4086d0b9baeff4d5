#!/usr/bin/env bash
# Serves, with nginx in the foreground, the demo publisher site and the
# platform's static files (viewability script, creatives) on two HTTPS
# origins other than the ad server's, as a publisher's page sees them:
#
#   scripts/demo_site.sh DIR ADSERVER_URL TAG_ID CERT KEY SITE_PORT CDN_PORT
#
#   https://127.0.0.1:SITE_PORT/  the demo article (web/demo) with its async tag,
#                                 and adapter.html, a page with its own Prebid.js
#                                 auction that has this platform as a bidder
#   https://127.0.0.1:CDN_PORT/   web/ (lib/viewability.js, creatives/...), the
#                                 web player bundle under /player/ and the
#                                 loader at /lib/Tovira.js, its twin /lib/tovira-prebid.js (library_path is
#                                 https://127.0.0.1:CDN_PORT/lib) and the demo
#                                 video clip under /creatives/images/video/ and
#                                 jQuery 1.12.1 at /lib/jquery-1.12.1.min.js
#
# DIR receives the site's copy, nginx's configuration, pid and logs.
# ADSERVER_URL is the ad server's base address, ending in a slash.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 7 ] || { sed -n '2,14p' "$0" >&2; exit 2; }
dir=$1 adserver=$2 tag=$3 cert=$4 key=$5 site_port=$6 cdn_port=$7

case "$adserver" in
  https://*/ | http://*/) ;;
  *) echo "ADSERVER_URL must be an http(s) address ending in a slash" >&2; exit 2 ;;
esac
# Both values end up in a script on the page: only their own alphabets pass.
if ! [[ "$adserver" =~ ^https?://[A-Za-z0-9.:/_-]+$ ]] || ! [[ "$tag" =~ ^[A-Za-z0-9-]+$ ]]; then
  echo "unexpected characters in ADSERVER_URL or TAG_ID" >&2
  exit 2
fi

mkdir -p "$dir/site" "$dir/tmp"
cp "$root/web/demo/"* "$dir/site/"
printf "window.toviraDemo = { adserver: '%s', tag: '%s' };\n" "$adserver" "$tag" > "$dir/site/settings.js"
# The header-bidding page (adapter.html) loads the platform's Prebid.js build.
[[ "$cdn_port" =~ ^[0-9]+$ ]] || { echo "CDN_PORT must be a port number" >&2; exit 2; }
printf "window.toviraDemo.loader = 'https://127.0.0.1:%s/lib/Tovira.js';\n" "$cdn_port" >> "$dir/site/settings.js"

# jQuery 1.12.1 for the player and Prebid pages (script_jquery), from npm,
# fetched once into build/demo/. Without it the demo pages still load.
jquery="$root/build/demo/node_modules/jquery/dist/jquery.min.js"
if [ ! -s "$jquery" ]; then
  mkdir -p "$root/build/demo"
  npm install --prefix "$root/build/demo" --no-audit --no-fund --no-save --loglevel=error jquery@1.12.1 >/dev/null ||
    echo "demo_site: jQuery 1.12.1 not installed; /lib/jquery-1.12.1.min.js will answer 404" >&2
fi

user_line=""
if [ "$(id -u)" -eq 0 ]; then user_line="user root root;"; fi
cat > "$dir/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  access_log $dir/access.log;
  client_body_temp_path $dir/tmp; proxy_temp_path $dir/tmp;
  fastcgi_temp_path $dir/tmp; uwsgi_temp_path $dir/tmp; scgi_temp_path $dir/tmp;
  ssl_certificate $cert;
  ssl_certificate_key $key;
  ssl_protocols TLSv1.2 TLSv1.3;
  server {
    listen 127.0.0.1:$site_port ssl;
    root $dir/site;
    add_header Cache-Control no-store;
  }
  server {
    listen 127.0.0.1:$cdn_port ssl;
    root $root/web;
    location /player/ { alias $root/build/web/player/; }
    location = /lib/Tovira.js { alias $root/build/web/lib/Tovira.js; }
    location = /lib/tovira-prebid.js { alias $root/build/web/lib/tovira-prebid.js; }
    location /lib/prebid/ { alias $root/build/web/lib/prebid/; }
    location = /lib/jquery-1.12.1.min.js { alias $jquery; }
    location /creatives/images/video/ { alias $root/build/web/creatives/video/; }
  }
}
CONF
exec nginx -c "$dir/nginx.conf" -g 'daemon off;'
