#!/usr/bin/env bash
# Builds the static vennick for one router CPU:
#   scripts/build-router.sh armv7|aarch64|mipsel|mips|x86_64
# The program goes to out/router/vennick-<target> (stripped, depending on no
# library of the device, not even its libc); the build directory is
# build-router-<target>. With VENNICK_ROUTER_TESTS=1 the test programs are
# built too (scripts/test-router.sh runs them under qemu-user).
# The tool chain and the libraries come from scripts/router-deps.sh, kept
# outside the clone (VENNICK_ROUTER_CACHE, default /var/cache/vennick-router).
# Compiles under nice -n 15 with VENNICK_ROUTER_JOBS jobs (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:?usage: scripts/build-router.sh armv7|aarch64|mipsel|mips|x86_64}"
tests="${VENNICK_ROUTER_TESTS:-0}"
jobs="${VENNICK_ROUTER_JOBS:-2}"
cache="${VENNICK_ROUTER_CACHE:-/var/cache/vennick-router}"
build="build-router-$target"
start=$(date +%s)

bash scripts/setup.sh router >&2
prefix=$(VENNICK_ROUTER_TESTS=$tests bash scripts/router-deps.sh "$target")
bin="$cache/bin-$target"

# CLI11 and nlohmann-json are header-only: the host's packages, copied
# beside the prefix so that the build finds nothing else of the host.
headers="$cache/host-headers"
stamp="$(dpkg-query -W -f='${Version} ' libcli11-dev nlohmann-json3-dev)"
if [ "$(cat "$headers/.version" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$headers"
  mkdir -p "$headers/include" "$headers/share/cmake"
  cp -a /usr/include/CLI /usr/include/nlohmann "$headers/include/"
  cp -a /usr/share/cmake/CLI11 /usr/share/cmake/nlohmann_json "$headers/share/cmake/"
  echo "$stamp" > "$headers/.version"
fi

# Through ccache when installed (keyed by the compiler wrapper, which names
# the Zig version and the target's flags), paths taken relative to the
# clone: CI's fresh clones reuse earlier compilations.
launcher=()
if command -v ccache >/dev/null; then
  l="$(command -v cmake);-E;env;CCACHE_BASEDIR=$PWD;CCACHE_NOHASHDIR=1;$(command -v ccache)"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$l" -DCMAKE_CXX_COMPILER_LAUNCHER="$l")
fi
# A build configured against another prefix (a library version or the
# target's compiler flags changed) starts afresh: cmake would keep the old
# prefix's library paths, and make the objects compiled with the old flags.
if [ -f "$build/CMakeCache.txt" ] &&
   ! grep -qx "VENNICK_ROUTER_PREFIX:[A-Z]*=$prefix" "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  nice -n 15 cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/router.cmake "${launcher[@]}" \
    -DVENNICK_ROUTER_TARGET="$target" -DVENNICK_ROUTER_PREFIX="$prefix" \
    -DVENNICK_ROUTER_BIN="$bin" -DVENNICK_ROUTER_HEADERS="$headers" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_TESTING="$([ "$tests" = 1 ] && echo ON || echo OFF)" >/dev/null
else
  nice -n 15 cmake "$build" -DVENNICK_ROUTER_PREFIX="$prefix" \
    -DBUILD_TESTING="$([ "$tests" = 1 ] && echo ON || echo OFF)" >/dev/null
fi
# mimalloc's object is on every link line as a flag (cmake/router.cmake),
# which make does not track: the programs are linked again when it changed.
if [ -f "$build/vennick" ] && [ "$prefix/lib/mimalloc.o" -nt "$build/vennick" ]; then
  rm -f "$build/vennick" "$build"/tests/test_*
fi
what=(--target vennick)
[ "$tests" = 1 ] && what=()
nice -n 15 cmake --build "$build" -j"$jobs" "${what[@]}" >&2

mkdir -p out/router
out="out/router/vennick-$target"
llvm-strip --strip-all -o "$out" "$build/vennick"
info=$(file -b "$out")
echo "$out: $info" >&2
case "$info" in
  *"statically linked"*) ;;
  *) echo "$out is not statically linked" >&2; exit 1 ;;
esac
if [ "$target" = armv7 ]; then
  # No floating point or SIMD attribute may remain: kernels without VFP
  # support kill a program at its first VFP instruction.
  if readelf -A "$out" | grep -E 'Tag_(FP_arch|Advanced_SIMD_arch|ABI_VFP_args)'; then
    echo "$out uses VFP or NEON" >&2
    exit 1
  fi
fi
size=$(stat -c %s "$out")
echo "$out: $size bytes, built in $(( $(date +%s) - start )) s" >&2
# The size goal is 4 MiB. MIPS code is about 25 % larger than ARM's for
# the same sources (there is no compact instruction set that every MIPS32r2
# router core and the compiler both support), so the MIPS programs have a
# limit of their own: it stops growth there as well.
limit=$((4 * 1024 * 1024))
case "$target" in mips*) limit=$((4864 * 1024)) ;; esac
if [ "$size" -gt "$limit" ]; then
  echo "$out is larger than $((limit / 1024)) KiB" >&2
  exit 1
fi
echo "$out"
