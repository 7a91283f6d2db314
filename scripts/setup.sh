#!/usr/bin/env bash
# Installs what building and testing vennick needs on Debian 12, if missing.
# Usage: scripts/setup.sh [build|test|bench]
set -euo pipefail
mode="${1:-build}"

pkgs=(build-essential cmake pkg-config git
      libsqlite3-dev libcli11-dev libre2-dev libcrypt-dev libfmt-dev
      libgtest-dev libgmock-dev libcurl4-openssl-dev libgumbo-dev nlohmann-json3-dev
      libcpp-httplib-dev uuid-dev libssl-dev)
command -v node >/dev/null 2>&1 || pkgs+=(nodejs)
command -v npm >/dev/null 2>&1 || pkgs+=(npm)
if [ "$mode" = test ] || [ "$mode" = bench ]; then
  pkgs+=(chromium clang libclang-rt-14-dev)
fi
if [ "$mode" = bench ]; then
  pkgs+=(wrk nginx-light)
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# nodejs/npm may come from elsewhere; the commands are what matters.
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
