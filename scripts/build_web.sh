#!/usr/bin/env bash
# Bundles the page-side code (web/) with esbuild into build/web/:
#   build/web/player/tovira-player.js and tovira-player.css
#   build/web/lib/tovira-runtime.js (the page runtime the server's answers call)
#   build/web/lib/Tovira.js (the loader: Prebid.js with its modules and adapters)
#   and build/web/lib/prebid/ (the chunks Prebid.js loads on demand)
#   build/web/creatives/video/tovira_demo_6s.mp4 (the demo video campaign's
#   clip: 6 seconds of a test pattern, H.264 baseline with AAC, about 100 KB)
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

demo_video="$out/creatives/video/tovira_demo_6s.mp4"
if [ ! -s "$demo_video" ]; then
  mkdir -p "$(dirname "$demo_video")"
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc=size=320x180:rate=15:duration=6" -f lavfi -i "sine=frequency=440:duration=6" \
    -c:v libx264 -pix_fmt yuv420p -profile:v baseline -c:a aac -b:a 32k -movflags +faststart -shortest \
    "$demo_video.tmp.mp4"
  mv "$demo_video.tmp.mp4" "$demo_video"
fi
