#!/bin/sh
# Builds the web interface.
# Usage: scripts/build-web.sh <web dir> <out dir>
# Produces <out dir>/dist/index.html, app.js and app.css; the page loads its
# assets from /assets/dist/. Dependencies are installed with `npm ci` only
# when node_modules is missing or package-lock.json changed since the last
# install.
set -eu
web_dir=$(cd "$1" && pwd)
mkdir -p "$2"
out_dir=$(cd "$2" && pwd)

cd "$web_dir"
stamp=node_modules/.package-lock.sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
have=$(cat "$stamp" 2>/dev/null || true)
if [ ! -d node_modules ] || [ "$want" != "$have" ]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$want" > "$stamp"
fi

rm -rf "$out_dir/dist"
VENNICK_WEB_OUT="$out_dir/dist" npx --no-install vite build --logLevel warn
test -f "$out_dir/dist/index.html"
