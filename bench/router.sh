#!/usr/bin/env bash
# Footprint of the static router programs (out/router/vennick-<target>, from
# scripts/build-router.sh), each under qemu-user (x86_64 natively):
# - stripped size;
# - start-up: median time of `vennick -v` against the median of busybox's
#   `true` (Debian's static busybox for the architecture, else the program's
#   own `-v` has no baseline), both under the same emulator (RUNS runs each);
#   natively against the host's /bin/true;
# - idle serve mode with a fresh store: resident memory of the process (under
#   emulation the emulator's own share included) and its threads.
# For x86_64 (native, so comparable with the host's programs) also the API
# figures that bench/run takes of the Debian build: GET /api/user/info and
# GET /api/user/template (20 templates) with wrk -t2 at 16 and 256
# connections, each against nginx serving the same bytes in the same run:
# req/s, p50, p99, wrk's socket errors and the program's peak RSS under the
# load (BENCH_SECONDS per wrk run, default 10; API=0 leaves them out).
# Usage: bench/router.sh [targets...]   (default: every built target)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${RUNS:-10}"
cache="${VENNICK_ROUTER_CACHE:-/var/cache/vennick-router}"
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for f in out/router/vennick-*; do [ -x "$f" ] && targets+=("${f##*/vennick-}"); done
fi
[ "${#targets[@]}" -gt 0 ] || { echo "bench/router.sh: no router program built" >&2; exit 1; }

median_ms() { python3 bench/median_ms.py "$runs" "$@"; }  # median_ms CMD...: ms

printf '%-8s %10s %10s %10s %8s %10s %8s\n' target bytes "-v ms" "true ms" ratio "idle KiB" threads
for t in "${targets[@]}"; do
  bin="out/router/vennick-$t"
  case "$t" in
    armv7) q=qemu-arm-static; a=armel ;; aarch64) q=qemu-aarch64-static; a=arm64 ;;
    mipsel) q=qemu-mipsel-static; a=mipsel ;; mips) q=qemu-mips-static; a=none ;;
    x86_64) q=""; a=host ;;
  esac
  size=$(stat -c %s "$bin")
  v=$(median_ms "$q" "$bin" -v)
  truth=()
  if [ "$a" = host ]; then
    truth=(/bin/true)
  else
    bb=$(ls "$cache"/busybox/"$a"-*/busybox 2>/dev/null | head -1 || true)
    [ -z "$bb" ] || truth=("$bb" true)
  fi
  base="-"
  ratio="-"
  if [ "${#truth[@]}" -gt 0 ]; then
    base=$(median_ms "$q" "${truth[@]}")
    ratio=$(awk -v a="$v" -v b="$base" 'BEGIN {printf "%.1f", (b > 0 ? a / b : 0)}')
  fi
  store=$(mktemp -d)
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  ${q:+"$q"} "$bin" --addr 127.0.0.1 --port "$port" --store "$store" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 300); do
    curl -fsS -o /dev/null "http://127.0.0.1:$port/api/available-template" 2>/dev/null && break
    sleep 0.1
  done
  sleep 2
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
  threads=$(awk '/^Threads/ {print $2}' "/proc/$pid/status")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  rm -rf "$store"
  printf '%-8s %10s %10s %10s %8s %10s %8s\n' "$t" "$size" "$v" "$base" "$ratio" "$rss" "$threads"
done
echo "(under qemu-user the threads include the emulator's own, and RSS includes the emulator)"

# ------------------------------------------------------- x86_64 API figures
[[ " ${targets[*]} " == *" x86_64 "* ]] && [ "${API:-1}" = 1 ] || exit 0
bash scripts/setup.sh bench >/dev/null
secs="${BENCH_SECONDS:-10}"
bin="$PWD/out/router/vennick-x86_64"
tmp=$(mktemp -d /tmp/vennick-router-bench.XXXXXX)
chmod 755 "$tmp"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
status_kib() { awk -v k="$2:" '$1==k {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
jget() { python3 -c 'import json,sys; v=json.load(sys.stdin)
for k in sys.argv[1].split("."): v=v[k]
print(len(v) if isinstance(v, list) else v)' "$1"; }

# nginx as a plain static file server of the same bytes (as in bench/run).
www="$tmp/www"
mkdir -p "$www" "$tmp/nginx"
ngx_port=$(free_port)
cat >"$tmp/nginx/nginx.conf" <<EOF
user root;
worker_processes auto;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  types { application/json json; }
  default_type application/octet-stream;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$ngx_port;
    root $www;
    location / { }
  }
}
EOF
nginx -e "$tmp/nginx/error.log" -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
NGX="http://127.0.0.1:$ngx_port"
for _ in $(seq 200); do curl -s -o /dev/null "$NGX/" && break; sleep 0.025; done

port=$(free_port)
mkdir -p "$tmp/store"
"$bin" --addr 127.0.0.1 --port "$port" --store "$tmp/store" >"$tmp/service.log" 2>&1 &
svc=$!
pids+=("$svc")
URL="http://127.0.0.1:$port"
for _ in $(seq 400); do curl -fsS -o /dev/null "$URL/api/available-template" 2>/dev/null && break; sleep 0.025; done
idle_rss=$(status_kib "$svc" VmRSS)
idle_threads=$(status_kib "$svc" Threads)
token=$(curl -fsS -H 'Content-Type: application/json' -d '{"login":"admin","password":"bench-pass-1"}' \
  "$URL/api/action/login" | jget result.token)
cookie="Cookie: sessionid=$token"
for i in $(seq 1 20); do
  curl -fsS -o /dev/null -H "$cookie" -H 'Content-Type: application/json' \
    -d "{\"type\":\"v2ex\",\"useName\":\"template $i\",\"useValue\":\"A2=cookie-value-$i; PB3_SESSION=abcdef$i\"}" \
    "$URL/api/user/template"
done
curl -fsS -H "$cookie" "$URL/api/user/template" -o "$www/template.json"
curl -fsS -H "$cookie" "$URL/api/user/info" -o "$www/info.json"
[ "$(jget result <"$www/template.json")" = 20 ] || { echo "bench/router.sh: expected 20 templates" >&2; exit 1; }

wrk_rps() { awk '/^Requests\/sec:/ {printf "%.0f", $2}' "$1"; }
wrk_ms() {
  awk -v p="$2%" '$1==p {v=$2; u=v; gsub(/[0-9.]/,"",u); sub(/[a-z]+$/,"",v);
    if (u=="us") v/=1000; else if (u=="s") v*=1000; else if (u=="m") v*=60000; printf "%.2f", v}' "$1"
}
wrk_errors() { awk '/Socket errors:/ {n=0; for (i=3;i<=NF;i++) if ($i ~ /^[0-9]+,?$/) n+=$i; print n; f=1} END {if (!f) print 0}' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }

echo
echo "x86_64 static program against nginx serving the same bytes, same run (wrk -t2, ${secs} s each)"
echo "idle before the load: $idle_rss KiB, $idle_threads threads"
printf '%-22s %5s %7s %7s %5s %7s %7s %5s %7s %7s %5s %6s %8s\n' request conns "req/s" nginx ratio \
  "p50 ms" nginx ratio "p99 ms" nginx ratio errors "peak KiB"
for name in info template; do
  cmp -s <(curl -fsS "$NGX/$name.json") "$www/$name.json" || { echo "bench/router.sh: nginx serves other bytes" >&2; exit 1; }
  for conns in 16 256; do
    # The program's peak RSS under the load, sampled every 50 ms.
    status_kib "$svc" VmRSS >"$tmp/rss"
    ( while kill -0 "$svc" 2>/dev/null; do status_kib "$svc" VmRSS >>"$tmp/rss"; sleep 0.05; done ) &
    sampler=$!
    wrk --latency -t2 -c"$conns" -d"${secs}s" -H "$cookie" "$URL/api/user/$name" >"$tmp/svc.wrk" 2>&1
    kill "$sampler" 2>/dev/null || true
    wait "$sampler" 2>/dev/null || true
    wrk --latency -t2 -c"$conns" -d"${secs}s" "$NGX/$name.json" >"$tmp/ngx.wrk" 2>&1
    if grep -q 'Non-2xx' "$tmp/svc.wrk"; then echo "bench/router.sh: answers other than 2xx:" >&2; cat "$tmp/svc.wrk" >&2; fi
    r=$(wrk_rps "$tmp/svc.wrk"); rn=$(wrk_rps "$tmp/ngx.wrk")
    p50=$(wrk_ms "$tmp/svc.wrk" 50); p50n=$(wrk_ms "$tmp/ngx.wrk" 50)
    p99=$(wrk_ms "$tmp/svc.wrk" 99); p99n=$(wrk_ms "$tmp/ngx.wrk" 99)
    printf '%-22s %5s %7s %7s %5s %7s %7s %5s %7s %7s %5s %6s %8s\n' "GET /api/user/$name" "$conns" \
      "$r" "$rn" "$(ratio "$r" "$rn")" "$p50" "$p50n" "$(ratio "$p50" "$p50n")" \
      "$p99" "$p99n" "$(ratio "$p99" "$p99n")" "$(wrk_errors "$tmp/svc.wrk")" "$(sort -n "$tmp/rss" | tail -1)"
  done
done
echo "after the load: $(status_kib "$svc" Threads) threads, VmHWM $(status_kib "$svc" VmHWM) KiB"
sleep 2
echo "2 s later: RSS $(status_kib "$svc" VmRSS) KiB"
echo "(goals: req/s ratio >= 0.80, p99 ratio <= 1.50, no socket errors)"
