#!/usr/bin/env bash
# Bundles the page-side code (web/) with esbuild into build/web/:
#   build/web/player/tovira-player.js and tovira-player.css
#   build/web/lib/Tovira.js (the loader: Prebid.js with its modules and adapters)
#   and build/web/lib/prebid/ (the chunks Prebid.js loads on demand)
# Installs web/'s npm packages from its package-lock.json when the lock changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
web="$root/web"
out="$root/build/web"

if [ ! -f "$web/node_modules/.package-lock.json" ] ||
   [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
  echo "build_web: installing web/'s npm packages"
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi

esbuild="$web/node_modules/.bin/esbuild"
mkdir -p "$out/player"
"$esbuild" "$web/player/src/index.js" --bundle --minify --format=iife --target=es2020 \
  --legal-comments=eof --log-level=warning --outfile="$out/player/tovira-player.js"
"$esbuild" "$web/player/tovira-player.css" --bundle --minify --log-level=warning \
  --loader:.woff=dataurl --loader:.woff2=dataurl --loader:.ttf=dataurl --loader:.svg=dataurl \
  --outfile="$out/player/tovira-player.css"
node "$web/build.mjs" "$out/lib"
