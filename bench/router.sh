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
