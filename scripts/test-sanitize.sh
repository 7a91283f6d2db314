#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer (LeakSanitizer included)
# and UndefinedBehaviorSanitizer and runs it. Any error or leak fails a test.
# Leaks inside third-party libraries are listed in scripts/lsan.supp; leaks
# of our own code are never suppressed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="${BUILD_DIR:-build-asan}"
# -O1 with minimal debug info: the sanitizer build compiles the whole suite
# once more, so it is kept quick to compile.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DVENNICK_SANITIZE=ON -DVENNICK_WEB=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
