#!/usr/bin/env bash
# Installs what is missing, builds vennick with its tests and runs them all:
# the unit and integration tests (ctest) and the browser tests of the web
# interface against the real binary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
if [ -f web/tests/e2e.mjs ]; then
  mkdir -p out/screenshots
  node web/tests/e2e.mjs "$build/vennick" out/screenshots
fi
if [ -f web/tests/attack.mjs ]; then
  node web/tests/attack.mjs "$build/vennick"
fi
