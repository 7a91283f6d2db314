#!/usr/bin/env bash
# Builds the static router programs and proves them under qemu-user:
#   scripts/test-router.sh [targets...]   (default: $VENNICK_ROUTER_TARGETS or armv7)
# For each target: scripts/build-router.sh, then scripts/router-smoke.py in
# an empty root (the program, the emulator, Debian's static busybox for that
# architecture where Debian has one, /etc/resolv.conf and /etc/hosts); the
# x86_64 program runs there without an emulator.
# For armv7 the test programs are built as well and the whole ctest suite
# runs under emulation (VENNICK_ROUTER_SUITE=0 leaves it out), less the
# tests listed below that depend on what qemu-user does not emulate.
#   ROUTER_TESTS   a ctest -R pattern to run only some tests
set -euo pipefail
cd "$(dirname "$0")/.."
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || read -r -a targets <<< "${VENNICK_ROUTER_TARGETS:-armv7}"
cache="${VENNICK_ROUTER_CACHE:-/var/cache/vennick-router}"
bash scripts/setup.sh router

# busybox_for TARGET: prints the path of Debian's static busybox for the
# target's architecture (fetched once into the cache), or nothing.
busybox_for() {
  local arch
  case "$1" in
    armv7) arch=armel ;; aarch64) arch=arm64 ;; mipsel) arch=mipsel ;; x86_64) arch=amd64 ;;
    *) return 0 ;;
  esac
  local ver dir
  ver=$(dpkg-query -W -f='${Version}' busybox-static 2>/dev/null) || return 0
  dir="$cache/busybox/$arch-${ver//:/_}"
  if [ ! -x "$dir/busybox" ]; then
    local apt="$cache/busybox/apt-$arch" tmp
    mkdir -p "$apt/lists/partial" "$apt/parts" "$apt/cache/archives/partial"
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] && sed 's/^Types:.*/Types: deb/' "$f" > "$apt/parts/$(basename "$f")"
    done
    [ -f /etc/apt/sources.list ] && grep '^deb ' /etc/apt/sources.list > "$apt/parts/system.list"
    local o=(-q -o Dir::Etc::SourceParts="$apt/parts" -o Dir::Etc::SourceList=/dev/null
             -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Architecture="$arch"
             -o APT::Architectures::="$arch" -o Dir::State::status=/dev/null -o APT::Sandbox::User=root)
    tmp=$(mktemp -d)
    if apt-get "${o[@]}" update >/dev/null 2>&1 &&
       (cd "$tmp" && apt-get "${o[@]}" download "busybox-static:$arch=$ver" >/dev/null 2>&1); then
      dpkg-deb -x "$tmp"/busybox-static_*.deb "$tmp/x"
      mkdir -p "$dir"
      cp "$tmp/x/bin/busybox" "$dir/busybox"
    fi
    rm -rf "$tmp" "$apt"
  fi
  [ -x "$dir/busybox" ] && echo "$dir/busybox"
  return 0
}

qemu_for() {
  case "$1" in
    armv7) echo qemu-arm-static ;; aarch64) echo qemu-aarch64-static ;;
    mipsel) echo qemu-mipsel-static ;; mips) echo qemu-mips-static ;;
    x86_64) echo --native ;;
  esac
}

failed=0
for t in "${targets[@]}"; do
  start=$(date +%s)
  suite=0
  [ "$t" = armv7 ] && [ "${VENNICK_ROUTER_SUITE:-1}" = 1 ] && suite=1
  bin=$(VENNICK_ROUTER_TESTS=$suite bash scripts/build-router.sh "$t")
  built=$(date +%s)
  bb=$(busybox_for "$t")
  bbarg=()
  [ -n "$bb" ] && bbarg=(--busybox "$bb")
  echo "router $t: $(stat -c %s "$bin") bytes; busybox: ${bb:-none for this architecture}"
  python3 scripts/router-smoke.py "$bin" "$(qemu_for "$t")" "${bbarg[@]}" || failed=1
  smoked=$(date +%s)
  if [ "$suite" = 1 ]; then
    filter=()
    [ -z "${ROUTER_TESTS:-}" ] || filter=(-R "$ROUTER_TESTS")
    # Left out under emulation, as in scripts/test-armhf.sh: qemu-user runs
    # posix_spawn's vfork as a plain fork (a program that cannot start shows
    # as exit status 127 instead of the error) and answers TCP_INFO with
    # 4 bytes (no header byte count). Real ARM hardware does both right.
    skip='^(Shell\.FailuresReturnNoText|Stream\.StartFailureIsLoggedAndReturned|Repo\.MissingDirectoryIsAStartError'
    skip+='|RepoTest\.DirectoryThatVanishedOrIsAFile|ScriptTest\.RunScriptWithoutNodeLogsTheStartError|Descriptors\.TheForkPathClosesThemTooAndStartsAlike'
    skip+='|SocketBytes\..*|ServeTest\.OversizedHeadersAreCut|ServeTest\.KeptAliveConnectionsMakeRoomForWaitingOnes)$'
    ctest --test-dir "build-router-$t" --output-on-failure -j"$(( $(nproc) * 2 ))" --timeout 600 \
      -E "$skip" "${filter[@]}" || failed=1
  fi
  end=$(date +%s)
  echo "router $t: build $((built - start)) s, smoke $((smoked - built)) s, suite $((end - smoked)) s"
done
exit "$failed"
