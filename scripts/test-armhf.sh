#!/usr/bin/env bash
# Builds vennick and its tests for 32-bit ARM (armhf) and runs the unit and
# integration tests (ctest) under qemu-user emulation. Installs the cross
# compiler, the armhf libraries and qemu first if missing.
#   BUILD_DIR   build directory (default build-armhf)
#   ARMHF_TESTS a ctest -R pattern to run only some tests
# The web bundle is built on the host by the same generator as for the
# native build, so the armhf binary embeds the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
bash scripts/setup.sh armhf
build="${BUILD_DIR:-build-armhf}"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
built=$(date +%s)
file "$build/vennick" | grep -q "ARM, EABI5" || { echo "$build/vennick is not an armhf program" >&2; exit 1; }
native="${NATIVE_BUILD_DIR:-build}/generated/web_bundle.cc"
if [ -f "$native" ]; then
  if cmp -s "$native" "$build/generated/web_bundle.cc"; then
    echo "armhf: web bundle is the same as in $native"
  else
    echo "armhf: web bundle differs from $native"
  fi
fi
filter=()
[ -z "${ARMHF_TESTS:-}" ] || filter=(-R "$ARMHF_TESTS")
# Left out under emulation:
# - start errors of child processes: qemu-user runs posix_spawn's vfork as a
#   plain fork, so a program that cannot start shows as exit status 127
#   instead of the error (real ARM hardware reports it).
# - the header size limit and its byte count: qemu-user answers the
#   TCP_INFO socket option with 4 bytes instead of the kernel's struct, so
#   the count is unknown there and only the header time limit applies
#   (a real ARM kernel answers in full). For the same reason the guard
#   cannot tell an idle kept-alive connection from one whose next request
#   is arriving, and ends none there.
skip='^(Shell\.FailuresReturnNoText|Stream\.StartFailureIsLoggedAndReturned|Repo\.MissingDirectoryIsAStartError'
skip+='|RepoTest\.DirectoryThatVanishedOrIsAFile|ScriptTest\.RunScriptWithoutNodeLogsTheStartError|Descriptors\.TheForkPathClosesThemTooAndStartsAlike'
skip+='|SocketBytes\..*|ServeTest\.OversizedHeadersAreCut|ServeTest\.KeptAliveConnectionsMakeRoomForWaitingOnes)$'
# Emulated tests mostly wait on sockets and children: run twice as many as
# there are cores. Each test has its own limit (300 s) from the build.
ctest --test-dir "$build" --output-on-failure -j"$(( $(nproc) * 2 ))" --timeout 600 -E "$skip" "${filter[@]}"
end=$(date +%s)
echo "armhf: set-up and build $((built - start)) s, tests $((end - built)) s"
