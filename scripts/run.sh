#!/usr/bin/env bash
# Installs what is missing, builds vennick and serves on its defaults:
# port 9930, store ./qd_store (extra options are passed on, e.g. --port 8080).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh build
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target vennick
exec "$build/vennick" "$@"
