#!/usr/bin/env bash
# Figures for the device build, all measured in one run:
# - size of the program per architecture (as built, stripped, and its text);
# - the armhf program under qemu-user against the amd64 program: resident
#   memory of an idle server, and start-up time of -v and --users (median of
#   RUNS runs each), with the ratio armhf / amd64;
# - instructions per login and per API request of the amd64 program under
#   valgrind --tool=callgrind (valgrind cannot run ARM code on this host).
# Usage: bench/device.sh [amd64 build dir] [armhf build dir]
# The defaults are the release builds of scripts/package.sh (build-pkg-amd64,
# build-pkg-armhf), made by it when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
amd="${1:-build-pkg-amd64}"
arm="${2:-build-pkg-armhf}"
runs="${RUNS:-10}"
[ -x "$amd/vennick" ] || bash scripts/package.sh amd64 "$amd" >/dev/null
[ -x "$arm/vennick" ] || bash scripts/package.sh armhf "$arm" >/dev/null
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }
qemu=$(command -v qemu-arm-static)

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

ms_now() { echo $(( $(date +%s%N) / 1000000 )); }
# A port nothing answers on.
free_port() {
  local p
  while :; do
    p=$(( 20000 + RANDOM % 40000 ))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }'; }

# Median wall time in ms of RUNS runs of a command.
median_ms() {
  local times=() t0
  for _ in $(seq "$runs"); do
    t0=$(ms_now)
    "$@" >/dev/null 2>&1
    times+=($(( $(ms_now) - t0 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

# Waits until the server on a port answers (up to 120 s).
wait_port() {
  for _ in $(seq 600); do
    curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
    sleep 0.2
  done
  echo "no answer on port $1" >&2
  return 1
}

echo "== program size (bytes)"
printf '%-6s %12s %12s %12s\n' arch built stripped text
for pair in "amd64:$amd:strip:size" "armhf:$arm:arm-linux-gnueabihf-strip:arm-linux-gnueabihf-size"; do
  IFS=: read -r name dir strip sizetool <<<"$pair"
  "$strip" --strip-unneeded -o "$tmp/$name.stripped" "$dir/vennick"
  text=$("$sizetool" "$dir/vennick" | awk 'NR == 2 { print $1 }')
  printf '%-6s %12s %12s %12s\n' "$name" "$(stat -c %s "$dir/vennick")" "$(stat -c %s "$tmp/$name.stripped")" "$text"
done

echo "== start-up, median of $runs runs (ms)"
mkdir -p "$tmp/s-amd64" "$tmp/s-armhf"
# The first --users run creates the store and the database.
"$amd/vennick" --store "$tmp/s-amd64" --users >/dev/null 2>&1
"$qemu" "$arm/vennick" --store "$tmp/s-armhf" --users >/dev/null 2>&1
v_amd=$(median_ms "$amd/vennick" -v)
v_arm=$(median_ms "$qemu" "$arm/vennick" -v)
u_amd=$(median_ms "$amd/vennick" --store "$tmp/s-amd64" --users)
u_arm=$(median_ms "$qemu" "$arm/vennick" --store "$tmp/s-armhf" --users)
printf '%-10s %8s %8s %8s\n' command amd64 armhf ratio
printf '%-10s %8s %8s %8s\n' "-v" "$v_amd" "$v_arm" "$(ratio "$v_arm" "$v_amd")"
printf '%-10s %8s %8s %8s\n' "--users" "$u_amd" "$u_arm" "$(ratio "$u_arm" "$u_amd")"

echo "== idle server, resident memory 5 s after the first answer (KiB)"
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
port=$(free_port)
"$amd/vennick" --store "$tmp/s-amd64" --addr 127.0.0.1 --port "$port" >/dev/null 2>&1 &
pid_amd=$!; pids+=("$pid_amd")
wait_port "$port"
port2=$(free_port)
"$qemu" "$arm/vennick" --store "$tmp/s-armhf" --addr 127.0.0.1 --port "$port2" >/dev/null 2>&1 &
pid_arm=$!; pids+=("$pid_arm")
wait_port "$port2"
sleep 5
r_amd=$(rss "$pid_amd")
r_arm=$(rss "$pid_arm")
printf '%-6s %8s\n' amd64 "$r_amd"
printf '%-6s %8s   (qemu-arm-static itself included)\n' armhf "$r_arm"
printf 'ratio  %8s\n' "$(ratio "$r_arm" "$r_amd")"
kill "$pid_amd" "$pid_arm" 2>/dev/null || true

echo "== instructions (amd64, callgrind)"
if ! command -v valgrind >/dev/null || ! command -v callgrind_control >/dev/null; then
  echo "valgrind is not installed: skipped"
  exit 0
fi
port=$(free_port)
mkdir -p "$tmp/s-cg"
valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.out" \
  "$amd/vennick" --store "$tmp/s-cg" --addr 127.0.0.1 --port "$port" >/dev/null 2>"$tmp/cg.log" &
pid_cg=$!; pids+=("$pid_cg")
wait_port "$port"
login() {
  curl -s -H 'Content-Type: application/json' \
    -d '{"login":"bench","password":"bench-password"}' "http://127.0.0.1:$port/api/action/login"
}
# The first login creates the account.
token=$(login | grep -o '"token":"[^"]*"' | head -n1 | cut -d'"' -f4)
[ -n "$token" ] || { echo "login failed" >&2; exit 1; }
# Instructions of the whole process between a zeroing and a dump.
measure() {
  local n=$1
  shift
  callgrind_control -z "$pid_cg" >/dev/null 2>&1
  for _ in $(seq "$n"); do "$@" >/dev/null; done
  callgrind_control -d "$pid_cg" >/dev/null 2>&1
  local last
  last=$(ls -t "$tmp"/cg.out* | head -n1)
  awk -v n="$n" '/^(summary|totals):/ { print int($2 / n); exit }' "$last"
}
logins=10
requests=100
per_login=$(measure "$logins" login)
per_request=$(measure "$requests" curl -s -H "x-token: $token" "http://127.0.0.1:$port/api/user/info")
printf 'per login (bcrypt cost 10)       %12s\n' "$per_login"
printf 'per GET /api/user/info           %12s\n' "$per_request"
echo "armhf: none (valgrind runs host code only; qemu-user's instruction-count plugin is not in Debian 12's package)"
