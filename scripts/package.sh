#!/usr/bin/env bash
# Builds the Debian package of vennick for amd64 or armhf:
#   scripts/package.sh amd64|armhf [build dir]
# The build dir (default build-pkg-<arch>) is configured for a release build
# of the program alone unless it already holds one; the package goes to
# out/vennick_<version>_<arch>.deb. It installs /usr/bin/vennick, the
# systemd unit vennick.service (not enabled: enable it once you mean to claim
# the first login), the manual page, and the OpenWrt and Asus-Merlin start
# scripts as examples.
set -euo pipefail
cd "$(dirname "$0")/.."
arch="${1:?usage: scripts/package.sh amd64|armhf [build dir]}"
build="${2:-build-pkg-$arch}"
case "$arch" in
  amd64) toolchain=(); strip=strip ;;
  armhf) toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake); strip=arm-linux-gnueabihf-strip ;;
  *) echo "unknown architecture: $arch" >&2; exit 2 ;;
esac

if [ "$arch" = armhf ]; then
  bash scripts/setup.sh armhf
else
  bash scripts/setup.sh build
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target vennick

version=$(grep -m1 -o 'project(vennick VERSION [0-9.]*' CMakeLists.txt | awk '{print $3}')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
install -d "$root/DEBIAN" "$root/usr/bin" "$root/lib/systemd/system" \
  "$root/usr/share/man/man1" "$root/usr/share/doc/vennick/examples/openwrt" \
  "$root/usr/share/doc/vennick/examples/merlin"
"$strip" --strip-unneeded -o "$root/usr/bin/vennick" "$build/vennick"
chmod 755 "$root/usr/bin/vennick"
install -m 644 packaging/vennick.service "$root/lib/systemd/system/vennick.service"
gzip -9n < packaging/vennick.1 > "$root/usr/share/man/man1/vennick.1.gz"
install -m 644 README.md "$root/usr/share/doc/vennick/README.md"
install -m 755 packaging/openwrt/vennick.init "$root/usr/share/doc/vennick/examples/openwrt/vennick.init"
install -m 755 packaging/merlin/S99vennick "$root/usr/share/doc/vennick/examples/merlin/S99vennick"

# Library dependencies as dpkg-shlibdeps finds them for the binary.
mkdir -p "$work/src/debian"
printf 'Source: vennick\n\nPackage: vennick\nArchitecture: %s\n' "$arch" > "$work/src/debian/control"
depends=$(cd "$work/src" && dpkg-shlibdeps -O -e"$root/usr/bin/vennick" 2>/dev/null |
          sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "dpkg-shlibdeps found no dependencies" >&2; exit 1; }

size=$(du -sk "$root" | cut -f1)
cat > "$root/DEBIAN/control" <<EOF
Package: vennick
Version: $version
Architecture: $arch
Maintainer: vennick developers <vennick@localhost>
Installed-Size: $size
Depends: $depends, passwd
Recommends: nodejs, git
Section: net
Priority: optional
Description: self-hosted daily check-in service
 Keeps per-user sign-in templates, custom HTTP requests, Node.js scripts and
 script repositories, runs them on each user's daily schedule and serves a
 web interface and JSON API on port 9930. The systemd unit vennick.service
 runs it as the system user vennick with its store under /var/lib/vennick.
EOF
cat > "$root/DEBIAN/postinst" <<'EOF'
#!/bin/sh
set -e
# The service runs as the system user vennick, whose home is the store.
if [ "$1" = configure ] && ! getent passwd vennick >/dev/null; then
  useradd --system --user-group --home-dir /var/lib/vennick --no-create-home \
    --shell /usr/sbin/nologin --comment "vennick daily check-in service" vennick
fi
if [ "$1" = configure ] && [ -d /run/systemd/system ]; then
  systemctl daemon-reload || true
  echo "vennick: start it with 'systemctl enable --now vennick'; the first login creates the account."
fi
EOF
cat > "$root/DEBIAN/prerm" <<'EOF'
#!/bin/sh
set -e
if [ -d /run/systemd/system ]; then
  systemctl stop vennick.service 2>/dev/null || true
  if [ "$1" = remove ]; then systemctl disable vennick.service 2>/dev/null || true; fi
fi
EOF
cat > "$root/DEBIAN/postrm" <<'EOF'
#!/bin/sh
set -e
if [ -d /run/systemd/system ]; then
  systemctl daemon-reload || true
fi
EOF
chmod 755 "$root/DEBIAN/postinst" "$root/DEBIAN/prerm" "$root/DEBIAN/postrm"

mkdir -p out
deb="out/vennick_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
