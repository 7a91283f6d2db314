#!/usr/bin/env bash
# Soak test: the real service on 127.0.0.1 under a bounded mixed load.
#
#   scripts/soak.sh [minutes]        (default 3; 1 to 240)
#
# - 64 concurrent clients (tests/soak/clients.mjs) on every endpoint: logins,
#   template and custom CRUD, schedules, scripts, runs with log following,
#   log polling, push settings and test pushes, repositories and file reads;
# - 200 users whose schedules fire every minute of the soak (one entry per
#   minute, kinds rotating over all/template/custom/script), against fake
#   sites and fake push channels (tests/soak/fake_sites.mjs); every
#   VENNICK_BASE_* points there;
# - scripts that print fast (4,000 lines per client run, 2,000 per scheduled
#   script run).
# Every minute it records errors, RSS, open descriptors and threads of the
# service, and prints the table at the end. It fails (exit 1) on any error,
# on descriptor or thread growth beyond a small slack once the load is gone,
# on a scheduled minute whose 200 pushes did not all arrive, and on any log
# that does not end with the end marker.
#
# Environment: VENNICK_BIN (binary to test; default: build the vennick
# target in $BUILD_DIR, default "build"), SOAK_OUT (record folder, default
# out/soak), SOAK_CLIENTS (default 64), SOAK_USERS (scheduled users,
# default 200), SOAK_NOFILE (descriptor limit of the service, for example
# 1024 as on many routers; default: inherited), SOAK_KEEP=1 keeps the
# temporary store.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

minutes="${1:-3}"
if ! [[ "$minutes" =~ ^[0-9]+$ ]] || ((minutes < 1 || minutes > 240)); then
  echo "usage: scripts/soak.sh [minutes: 1..240]" >&2
  exit 2
fi
clients="${SOAK_CLIENTS:-64}"
sched_users="${SOAK_USERS:-200}"
client_users=16
password="soak-pass-1"
out="${SOAK_OUT:-out/soak}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

for tool in node curl sqlite3; do
  command -v "$tool" >/dev/null || { echo "soak: $tool is missing (scripts/setup.sh test installs it)" >&2; exit 2; }
done

bin="${VENNICK_BIN:-}"
if [ -z "$bin" ]; then
  build="${BUILD_DIR:-build}"
  [ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target vennick -j"$(nproc)" >/dev/null
  bin="$build/vennick"
fi
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"

tmp="$(mktemp -d /tmp/vennick-soak.XXXXXX)"
service_pid=""
fake_pid=""
load_pid=""
sampler_pid=""
cleanup() {
  [ -n "$sampler_pid" ] && kill "$sampler_pid" 2>/dev/null || true
  [ -n "$load_pid" ] && kill "$load_pid" 2>/dev/null || true
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  if [ "${SOAK_KEEP:-0}" = 1 ]; then echo "soak: kept $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT

free_port() {
  node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'
}
status_kib() { awk -v k="$2:" '$1==k {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
fd_count() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }
json_field() { node -e 'const o=JSON.parse(require("fs").readFileSync(process.argv[1],"utf8"));const v=process.argv[2].split(".").reduce((a,k)=>a==null?a:a[k],o);console.log(v==null?0:(typeof v==="object"?JSON.stringify(v):v))' "$1" "$2"; }

# --- fake outside services ----------------------------------------------
node tests/soak/fake_sites.mjs "$tmp/fake.port" >"$tmp/fake.log" 2>&1 &
fake_pid=$!
for _ in $(seq 100); do [ -s "$tmp/fake.port" ] && break; sleep 0.1; done
fake="http://127.0.0.1:$(cat "$tmp/fake.port")"
for name in V2EX SMZDM SMZDM_USER TIEBA BAIDU_WAP ACFUN BILIBILI_LIVE MUSIC163 HAO4K HAO4KSJ MYDIGIT POJIE52 \
  HOSTLOC CHIPHELL SERVERCHAN DINGTALK NPM_REGISTRY; do
  export "VENNICK_BASE_$name=$fake"
done

# --- the store ----------------------------------------------------------
# Users go straight into the database; one bcrypt hash for all of them comes
# from the service's own password reset.
"$bin" --store "$tmp" --users >/dev/null
db="$tmp/qd_store/db/db.db"
now=$(date +%s)
# The first scheduled minute: the next boundary at least 25 s away.
first=$(((now + 25) / 60 + 1))
{
  echo "BEGIN;"
  echo "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<$client_users)"
  echo "  INSERT INTO qd_user(name,password,level,token) SELECT 'c'||i,'x',0,'abcd' FROM n;"
  echo "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<$sched_users)"
  echo "  INSERT INTO qd_user(name,password,level,token) SELECT 's'||i,'x',0,'abcd' FROM n;"
  echo "INSERT INTO qd_user_template(user_id,type,use_name,use_value)"
  echo "  SELECT id,'v2ex','daily','A2=soak' FROM qd_user WHERE name LIKE 's%';"
  echo "INSERT INTO qd_user_custom(user_id,custom_key,custom_value)"
  echo "  SELECT id,'ping','{\"id\":0,\"name\":\"ping\",\"url\":\"$fake/custom/s'||id||'\",\"method\":\"GET\",\"header\":null,\"body\":\"\"}'"
  echo "  FROM qd_user WHERE name LIKE 's%';"
  echo "INSERT INTO qd_user_meta(user_id,meta_key,meta_value) SELECT id,'push',"
  echo "  '{\"workWechat\":{\"status\":false,\"accessToken\":\"\",\"chatId\":\"\"},\"dingtalk\":{\"status\":true,\"accessToken\":\"s'||id||'\",\"secret\":\"soak\"},\"telegram\":{\"status\":false,\"chatId\":0,\"token\":\"\"},\"ftqq\":{\"status\":true,\"key\":\"s'||id||'\"}}'"
  echo "  FROM qd_user WHERE name LIKE 's%';"
  # One entry per soak minute, in the service clock (UTC+8); the kinds rotate
  # over all (0), templates (1), customs (2) and scripts (3).
  for kind in 0 1 2 3; do
    crons=""
    for ((k = 0; k < minutes; k++)); do
      t=$(((first + k) * 60 + 8 * 3600))
      h=$(((t / 3600) % 24))
      m=$(((t / 60) % 60))
      crons+="${crons:+,}{\"hours\":$h,\"minute\":$m,\"type\":$kind}"
    done
    echo "INSERT INTO qd_user_meta(user_id,meta_key,meta_value) SELECT id,'crons','[$crons]'"
    echo "  FROM qd_user WHERE name LIKE 's%' AND id % 4 = $kind;"
  done
  echo "COMMIT;"
} >"$tmp/prepare.sql"
sqlite3 "$db" <"$tmp/prepare.sql"
"$bin" --store "$tmp" --repwd "$password" >/dev/null
script_lines='for (let i = 0; i < 2000; i++) console.log(`scheduled ${i} ` + "y".repeat(60));'
for id in $(sqlite3 "$db" "SELECT id FROM qd_user WHERE name LIKE 's%' AND id % 4 IN (0, 3)"); do
  mkdir -p "$tmp/qd_store/scripts/$id"
  echo "$script_lines" >"$tmp/qd_store/scripts/$id/fast.js"
done
users_json=""
for ((i = 1; i <= client_users; i++)); do
  mkdir -p "$tmp/repos/c$i/sub"
  printf '# repository of c%d\n' "$i" >"$tmp/repos/c$i/README.md"
  echo "console.log('c$i')" >"$tmp/repos/c$i/index.js"
  users_json+="${users_json:+,}{\"name\":\"c$i\",\"repo\":\"$tmp/repos/c$i\"}"
done

# --- the service --------------------------------------------------------
port=$(free_port)
base="http://127.0.0.1:$port"
(cd "$tmp" && { [ -z "${SOAK_NOFILE:-}" ] || ulimit -n "$SOAK_NOFILE"; } &&
  exec "$bin" --addr 127.0.0.1 --port "$port" --store "$tmp") >"$tmp/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 200); do
  curl -fsS -o /dev/null "$base/api/available-template" 2>/dev/null && break
  kill -0 "$service_pid" 2>/dev/null || { echo "soak: the service did not start" >&2; cat "$tmp/service.log" >&2; exit 1; }
  sleep 0.05
done
token=$(curl -fsS -H 'Content-Type: application/json' -d "{\"login\":\"c1\",\"password\":\"$password\"}" \
  "$base/api/action/login" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).result.token))')
want_crons=$((sched_users * minutes))
crons=0
for _ in $(seq 300); do
  crons=$(curl -fsS -H "x-token: $token" "$base/api/system/info" | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).result.cronCount))')
  [ "$crons" = "$want_crons" ] && break
  sleep 0.1
done
sleep 1
rss_idle=$(status_kib "$service_pid" VmRSS)
fds_idle=$(fd_count "$service_pid")
threads_idle=$(status_kib "$service_pid" Threads)
echo "soak: $minutes min, $clients clients, $sched_users scheduled users ($crons entries registered), service pid $service_pid"
echo "soak: idle RSS ${rss_idle} KiB, $fds_idle fds, $threads_idle threads; first scheduled minute at $(date -d "@$((first * 60))" '+%H:%M:%S')"

# --- load ---------------------------------------------------------------
end_at=$(((first + minutes) * 60 + 5))
seconds=$((end_at - $(date +%s)))
cat >"$tmp/clients.json" <<EOF
{"base":"$base","seconds":$seconds,"clients":$clients,"password":"$password","fake":"$fake",
 "users":[$users_json],"stats":"$tmp/stats.json","errors":"$out/errors.txt"}
EOF
echo '{"requests":0,"errors":0}' >"$tmp/stats.json"
node tests/soak/clients.mjs "$tmp/clients.json" >"$tmp/clients.log" 2>&1 &
load_pid=$!
# The service every second: resident and peak memory, anonymous memory,
# threads and child processes (out/soak/samples.tsv).
samples="$out/samples.tsv"
printf 'time\trss_kib\thwm_kib\tanon_kib\tthreads\tchildren\n' >"$samples"
(
  while kill -0 "$service_pid" 2>/dev/null; do
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$(date '+%H:%M:%S')" "$(status_kib "$service_pid" VmRSS)" \
      "$(status_kib "$service_pid" VmHWM)" "$(awk '$1=="Anonymous:" {print $2}' "/proc/$service_pid/smaps_rollup" 2>/dev/null)" \
      "$(status_kib "$service_pid" Threads)" "$(pgrep -c -P "$service_pid" || true)" >>"$samples"
    sleep 1
  done
) &
sampler_pid=$!

table="$out/minutes.tsv"
printf 'minute\ttime\trequests\terrors\trss_kib\tfds\tthreads\tscheduled_pushes\n' >"$table"
start=$(date +%s)
sample=1
rss_max=0
fds_warm=""
fds_max=0
threads_max=0
while kill -0 "$load_pid" 2>/dev/null; do
  next=$((start + sample * 60))
  while [ "$(date +%s)" -lt "$next" ] && kill -0 "$load_pid" 2>/dev/null; do sleep 1; done
  kill -0 "$load_pid" 2>/dev/null || break
  kill -0 "$service_pid" 2>/dev/null || { echo "soak: the service died" >&2; break; }
  rss=$(status_kib "$service_pid" VmRSS)
  fds=$(fd_count "$service_pid")
  threads=$(status_kib "$service_pid" Threads)
  ((rss > rss_max)) && rss_max=$rss
  ((fds > fds_max)) && fds_max=$fds
  ((threads > threads_max)) && threads_max=$threads
  # The reference for descriptor growth: the first sample taken after the
  # first scheduled minute's runs (SQLite keeps the descriptors of closed
  # connections for reuse while other connections hold locks on the file).
  [ -z "$fds_warm" ] && [ "$(date +%s)" -ge $((first * 60 + 30)) ] && fds_warm=$fds
  curl -fsS "$fake/__stats" >"$tmp/fake.json" || echo '{}' >"$tmp/fake.json"
  printf '%d\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$sample" "$(date '+%H:%M:%S')" \
    "$(json_field "$tmp/stats.json" requests)" "$(json_field "$tmp/stats.json" errors)" \
    "$rss" "$fds" "$threads" "$(json_field "$tmp/fake.json" scheduledPushes)" >>"$table"
  sample=$((sample + 1))
done
wait "$load_pid" || true
load_pid=""

# --- drain and check ----------------------------------------------------
# Wait until no run is left: no child process and every non-empty log ends
# with the end marker.
logs="$tmp/qd_store/logs"
unfinished() {
  local n=0 f
  for f in "$logs"/*.txt; do
    [ -s "$f" ] || continue
    [ "$(tail -c 12 "$f" | od -An -c | tr -d ' ')" = '\nq===END===d' ] || n=$((n + 1))
  done
  echo "$n"
}
for _ in $(seq 120); do
  if [ -z "$(pgrep -P "$service_pid" || true)" ] && [ "$(unfinished)" = 0 ]; then break; fi
  sleep 0.5
done
sleep 2
# Request and run threads end after some seconds without work: give them
# time to (at most 30 s) before the end figures are taken.
for _ in $(seq 60); do
  [ "$(status_kib "$service_pid" Threads)" -le $((threads_idle + 4)) ] && break
  sleep 0.5
done
kill "$sampler_pid" 2>/dev/null || true
wait "$sampler_pid" 2>/dev/null || true
sampler_pid=""
rss_end=$(status_kib "$service_pid" VmRSS)
hwm=$(status_kib "$service_pid" VmHWM)
fds_end=$(fd_count "$service_pid")
threads_end=$(status_kib "$service_pid" Threads)
# What the descriptors are, by kind (socket, pipe, or the file's folder).
for f in /proc/"$service_pid"/fd/*; do readlink "$f" 2>/dev/null || true; done |
  sed -e 's/^socket:.*/socket/' -e 's/^pipe:.*/pipe/' -e 's|/[^/]*$|/|' | sort | uniq -c | sort -rn >"$out/fds_end.txt"
curl -fsS "$fake/__stats" >"$tmp/fake.json" || echo '{}' >"$tmp/fake.json"
cp "$tmp/stats.json" "$out/clients.json"
cp "$tmp/fake.json" "$out/fake.json"

no_marker=$(unfinished)
sched_logs=0
for id in $(sqlite3 "$db" "SELECT id FROM qd_user WHERE name LIKE 's%'"); do
  [ -s "$logs/$id.txt" ] && sched_logs=$((sched_logs + 1))
done
requests=$(json_field "$tmp/stats.json" requests)
errors=$(json_field "$tmp/stats.json" errors)
runs_started=$(json_field "$tmp/stats.json" runsStarted)
runs_ended=$(json_field "$tmp/stats.json" runsEnded)
p50=$(json_field "$tmp/stats.json" latency.p50)
p99=$(json_field "$tmp/stats.json" latency.p99)
lat_max=$(json_field "$tmp/stats.json" latency.max)
cut=$(json_field "$tmp/stats.json" logReadsCut)
resent=$(json_field "$tmp/stats.json" resent)
loop_delay=$(json_field "$tmp/stats.json" loopDelayMax)
[ -n "$fds_warm" ] || fds_warm=$fds_max
pushes=$(json_field "$tmp/fake.json" scheduledPushes)
bad_push=$(json_field "$tmp/fake.json" badPush)
v2ex=$(json_field "$tmp/fake.json" v2ex)
by_minute=$(json_field "$tmp/fake.json" scheduledByMinute)
short_minutes=0
for ((k = 0; k < minutes; k++)); do
  t=$(((first + k) * 60 + 8 * 3600))
  key=$(printf '%02d:%02d' $(((t / 3600) % 24)) $(((t / 60) % 60)))
  got=$(node -e 'const o=JSON.parse(process.argv[1]);console.log(o[process.argv[2]]||0)' "$by_minute" "$key")
  [ "$got" = "$sched_users" ] || { short_minutes=$((short_minutes + 1)); echo "soak: minute $key: $got of $sched_users scheduled pushes" >&2; }
done
alive=1
kill -0 "$service_pid" 2>/dev/null || alive=0

echo
echo "minute  time      requests  errors  RSS MiB   fds  threads  sched.pushes"
tail -n +2 "$table" | while IFS=$'\t' read -r mi ti rq er rs fd th sp; do
  printf '%6s  %s  %8s  %6s  %7.1f  %4s  %7s  %12s\n' "$mi" "$ti" "$rq" "$er" "$(awk -v k="$rs" 'BEGIN{print k/1024}')" "$fd" "$th" "$sp"
done
printf '%6s  %s  %8s  %6s  %7.1f  %4s  %7s  %12s\n' end "$(date '+%H:%M:%S')" "$requests" "$errors" \
  "$(awk -v k="$rss_end" 'BEGIN{print k/1024}')" "$fds_end" "$threads_end" "$pushes"
echo
echo "requests $requests (latency p50 ${p50} ms, p99 ${p99} ms, max ${lat_max} ms), client runs $runs_ended/$runs_started ended with the marker"
echo "log reads cut by a run emptying the log: $cut"
echo "requests sent again after the service closed an idle kept-alive socket: $resent (clients' longest event-loop delay ${loop_delay} ms)"
echo "scheduled: $pushes pushes for $((sched_users * minutes)) firings, $v2ex site visits, $sched_logs/$sched_users scheduled logs"
echo "RSS idle ${rss_idle} KiB, max sampled ${rss_max} KiB, end ${rss_end} KiB, peak (VmHWM) ${hwm} KiB"
echo "fds idle $fds_idle, after the first scheduled minute $fds_warm, max $fds_max, end $fds_end; threads idle $threads_idle, max $threads_max, end $threads_end"
# Where the time and memory went: the slowest answers and the 5-second
# windows with an answer over 1 s (all windows in out/soak/latency.tsv), the
# samples around the peak (all in out/soak/samples.tsv).
node -e '
const s = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
const hms = (t) => new Date(t).toTimeString().slice(0, 8);
const lines = ["window\trequests\tmax_ms\tslowest_op\tlogins"];
for (const [at, n, max, op, logins] of s.windows || []) lines.push(`${hms(at)}\t${n}\t${max}\t${op}\t${logins}`);
require("fs").writeFileSync(process.argv[2], lines.join("\n") + "\n");
const slow = Object.entries(s.slowest || {}).sort((a, b) => b[1] - a[1]).slice(0, 6);
console.log("slowest answers: " + slow.map(([op, ms]) => `${op} ${ms} ms at ${hms(Date.parse(s.slowestAt[op]))}`).join(", "));
const late = (s.windows || []).filter((w) => w[2] > 1000);
console.log(`5-s windows with an answer over 1 s: ${late.length}` +
  (late.length ? " (" + late.slice(0, 8).map((w) => `${hms(w[0])} ${w[2]} ms ${w[3]}, ${w[4]} logins`).join("; ") + ")" : ""));
' "$tmp/stats.json" "$out/latency.tsv"
awk -F'\t' 'NR > 1 && $3 > peak { peak = $3; at = $1; rss = $2; anon = $4; th = $5; ch = $6 }
  NR > 1 && $5 > tmax { tmax = $5; tat = $1 }
  END { printf "peak memory first reached at %s (RSS %d KiB, anonymous %d KiB, %d threads, %d children); most threads %d at %s\n", at, rss, anon, th, ch, tmax, tat }' "$samples"

passed=0
failed=0
check() { # name ok detail
  if [ "$2" = 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "soak: FAIL $1: $3" >&2; fi
}
check "service alive" "$alive" "the service ended during the soak"
check "errors" "$([ "$errors" = 0 ] && [ "$bad_push" = 0 ] && echo 1 || echo 0)" \
  "$errors client errors, $bad_push bad pushes (see $out/errors.txt, $out/fake.json)"
if [ "$errors" != 0 ]; then
  # The record folder is gone with CI's clone: the first errors go to the output.
  echo "soak: first client errors:" >&2
  head -n 20 "$out/errors.txt" >&2
fi
check "runs" "$([ "$runs_started" = "$runs_ended" ] && [ "$runs_started" -gt 0 ] && echo 1 || echo 0)" \
  "$runs_ended of $runs_started client runs ended with the marker"
check "end markers" "$([ "$no_marker" = 0 ] && [ "$sched_logs" = "$sched_users" ] && echo 1 || echo 0)" \
  "$no_marker logs without the end marker, $sched_logs of $sched_users scheduled logs written"
check "schedules" "$([ "$short_minutes" = 0 ] && echo 1 || echo 0)" "$short_minutes minutes with missing scheduled runs"
check "descriptors" "$([ "$fds_end" -le $((fds_warm + 8)) ] && echo 1 || echo 0)" \
  "fds $fds_warm after the first scheduled minute, $fds_end after the load"
check "threads" "$([ "$threads_end" -le $((threads_idle + 4)) ] && echo 1 || echo 0)" \
  "threads $threads_idle at idle, $threads_end after the load"

cat >"$out/summary.txt" <<EOF
minutes=$minutes
clients=$clients
scheduled_users=$sched_users
requests=$requests
errors=$errors
bad_pushes=$bad_push
latency_p50_ms=$p50
latency_p99_ms=$p99
latency_max_ms=$lat_max
log_reads_cut=$cut
resent=$resent
client_loop_delay_max_ms=$loop_delay
client_runs_started=$runs_started
client_runs_ended=$runs_ended
scheduled_pushes=$pushes
logs_without_marker=$no_marker
rss_idle_kib=$rss_idle
rss_max_kib=$rss_max
rss_end_kib=$rss_end
hwm_kib=$hwm
fds_idle=$fds_idle
fds_warm=$fds_warm
fds_max=$fds_max
fds_end=$fds_end
threads_idle=$threads_idle
threads_max=$threads_max
threads_end=$threads_end
finished=$(date -u '+%Y-%m-%dT%H:%M:%SZ')
result=$([ "$failed" = 0 ] && echo pass || echo fail)
EOF
if [ "$failed" != 0 ]; then
  cp "$tmp/service.log" "$out/service.log" 2>/dev/null || true
fi
echo "soak: $passed passed, $failed failed"
[ "$failed" = 0 ]
