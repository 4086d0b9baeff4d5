#!/usr/bin/env bash
# Builds the release server (build/release/tovira-adserver) and the
# AddressSanitizer + UndefinedBehaviorSanitizer build (build/asan/), tests
# included. Pass "release" or "asan" to build only one of them, or "server"
# for the release server alone (no tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

jobs=${TOVIRA_JOBS:-$(nproc)}
# Compiler cache hits across checkouts in different folders.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
which=${1:-all}

configure() {  # configure DIR ARGS...
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  fi
}

if [ "$which" = server ]; then
  configure build/release -DCMAKE_BUILD_TYPE=Release
  cmake --build build/release -j "$jobs" --target tovira-adserver
  exit 0
fi
if [ "$which" = all ] || [ "$which" = release ]; then
  configure build/release -DCMAKE_BUILD_TYPE=Release
  cmake --build build/release -j "$jobs"
fi
if [ "$which" = all ] || [ "$which" = asan ]; then
  # -O1 keeps the sanitizer build's compile time and memory in check.
  configure build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DTOVIRA_SANITIZE=ON
  cmake --build build/asan -j "$jobs"
fi
