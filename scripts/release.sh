#!/usr/bin/env bash
# Every router artifact in one folder, with its SHA256SUMS:
#   scripts/release.sh [targets...]     (default: armv7 aarch64 mipsel mips x86_64)
# For each target: the static program (scripts/build-router.sh), the OpenWrt
# .ipk files and, for armv7 and aarch64, the Asus-Merlin tarball
# (scripts/package-router.sh). Output: out/release/.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(armv7 aarch64 mipsel mips x86_64)
out=out/release
rm -rf "$out"
mkdir -p "$out"
version=$(grep -m1 -o 'project(vennick VERSION [0-9.]*' CMakeLists.txt | awk '{print $3}')
for t in "${targets[@]}"; do
  bin=$(bash scripts/build-router.sh "$t")
  cp "$bin" "$out/vennick-$version-linux-$t-static"
  bash scripts/package-router.sh "$t" "$out" >/dev/null
done
(cd "$out" && sha256sum -- * | grep -v ' SHA256SUMS$' > SHA256SUMS)
ls -l "$out"
