#!/usr/bin/env bash
# Builds every libFuzzer target with AddressSanitizer and UBSan and runs each
# for the given number of seconds (default 30). The inputs kept under
# fuzz/corpus/<target>/ (seeds and earlier crashes) are replayed first; new
# inputs go to build-fuzz/corpus/<target>/, crashes to build-fuzz/crash/.
# Fails when any target crashes.
#
#   scripts/fuzz.sh [seconds]            all targets
#   FUZZ_TARGETS="cron models" scripts/fuzz.sh 60
#   FUZZ_SECONDS=1800 make -C build fuzz  the same through the build tree
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds="${1:-${FUZZ_SECONDS:-30}}"
out="$root/build-fuzz"
mkdir -p "$out/bin" "$out/crash"

CXX="${CXX_FUZZ:-clang++}"
FLAGS=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root/src")

# build <target> <sources...> -- <libraries...>
build() {
  local name="$1"; shift
  local srcs=() libs=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do srcs+=("$root/$1"); shift; done
  [ $# -gt 0 ] && shift
  libs=("$@")
  local bin="$out/bin/${name}_fuzz"
  local stale=0
  [ -x "$bin" ] || stale=1
  if [ $stale = 0 ]; then
    for f in "$root/fuzz/${name}_fuzz.cc" "${srcs[@]}" "$0"; do
      [ "$f" -nt "$bin" ] && stale=1 && break
    done
    # Headers of the sources' folders count too.
    if [ $stale = 0 ] && [ -n "$(find "$root/src" -name '*.h' -newer "$bin" -print -quit)" ]; then stale=1; fi
  fi
  if [ $stale = 1 ]; then
    echo "building ${name}_fuzz"
    "$CXX" "${FLAGS[@]}" "$root/fuzz/${name}_fuzz.cc" "${srcs[@]}" "${libs[@]}" -o "$bin.tmp"
    mv "$bin.tmp" "$bin"
  fi
}

# The HTTP layer as the service runs it (the embedded web interface left
# out: an empty bundle).
server_srcs="src/server/http.cc src/server/router.cc src/server/server.cc src/server/origin_guard.cc
  src/server/send_file.cc src/server/web_interface.cc fuzz/empty_bundle.cc src/base/pool.cc src/base/task.cc"
all=(reqkit models multipart cron int64 repopath request)
targets=(${FUZZ_TARGETS:-${all[@]}})

for t in "${targets[@]}"; do
  case "$t" in
    reqkit)
      # The reqkit target has its own build script (fuzz/out/reqkit_fuzz).
      sh fuzz/build.sh >/dev/null
      cp fuzz/out/reqkit_fuzz "$out/bin/reqkit_fuzz" ;;
    models) build models src/models/models.cc src/base/json.cc src/base/text.cc ;;
    multipart)
      build multipart $server_srcs src/api/upload_form.cc \
        src/config/config.cc src/config/settings.cc \
        src/base/fs.cc src/base/text.cc src/base/json.cc src/base/process.cc src/base/regex.cc src/base/log.cc \
        src/base/clock.cc src/base/format.cc \
        -- $(pkg-config --cflags --libs cpp-httplib libmicrohttpd re2) -lfmt -lpthread ;;
    request)
      build request $server_srcs \
        src/config/config.cc src/config/settings.cc src/models/models.cc \
        src/base/fs.cc src/base/text.cc src/base/json.cc src/base/process.cc src/base/regex.cc src/base/log.cc \
        src/base/clock.cc src/base/format.cc \
        -- $(pkg-config --cflags --libs libmicrohttpd re2) -lfmt -lpthread ;;
    cron) build cron src/schedule/cron.cc src/base/clock.cc ;;
    int64) build int64 src/base/text.cc ;;
    repopath) build repopath src/controller/repo_path.cc src/base/fs.cc ;;
    *) echo "unknown fuzz target: $t" >&2; exit 2 ;;
  esac
done

failed=()
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t" "fuzz/corpus/$t"
  log="$out/$t.log"
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="$root/fuzz/$t.dict")
  echo "fuzzing $t for ${seconds}s"
  # The last line holds "Done N runs"; crashes stop the run with a non-zero status.
  if "$out/bin/${t}_fuzz" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 "${dict[@]}" \
      -artifact_prefix="$out/crash/$t-" "$out/corpus/$t" "$root/fuzz/corpus/$t" >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
    echo "  $t: ok, $runs executions"
  else
    echo "  $t: CRASH (log $log)"
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -5 | sed 's/^/    /'
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: crashes in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: no crashes"
