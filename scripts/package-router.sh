#!/usr/bin/env bash
# Packs a static router build (out/router/vennick-<target>, from
# scripts/build-router.sh) for the devices:
#   scripts/package-router.sh armv7|aarch64|mipsel|mips|x86_64 [out dir]
# - OpenWrt: vennick_<version>_<arch>.ipk for each OpenWrt architecture name
#   the program runs on (one binary serves them all: it is static and, for
#   ARM, soft-float). Installs /usr/sbin/vennick and the procd script
#   /etc/init.d/vennick (store /usr/sbin/qd_store, as the help window shows);
#   needs only ca-bundle. Not started on install: the first login claims the
#   account, so the owner starts it when ready.
# - Asus-Merlin (armv7, aarch64): vennick-<version>-merlin-<target>.tar.gz with
#   koolshare/bin/vennick and opt/etc/init.d/S99vennick, to unpack at /.
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:?usage: scripts/package-router.sh armv7|aarch64|mipsel|mips|x86_64 [out dir]}"
out="${2:-out/release}"
bin="out/router/vennick-$target"
[ -x "$bin" ] || { echo "$bin is missing: run scripts/build-router.sh $target" >&2; exit 1; }
version=$(grep -m1 -o 'project(vennick VERSION [0-9.]*' CMakeLists.txt | awk '{print $3}')
case "$target" in
  armv7)   archs="arm_cortex-a7 arm_cortex-a7_neon-vfpv4 arm_cortex-a9 arm_cortex-a9_vfpv3-d16 arm_cortex-a15_neon-vfpv4" ;;
  aarch64) archs="aarch64_cortex-a53 aarch64_cortex-a72 aarch64_generic" ;;
  mipsel)  archs="mipsel_24kc mipsel_74kc mipsel_mips32" ;;
  mips)    archs="mips_24kc mips_mips32" ;;
  x86_64)  archs="x86_64" ;;
  *) echo "unknown target: $target" >&2; exit 2 ;;
esac
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Fixed owners and times: the same input makes the same bytes.
mtime="@$(git log -1 --format=%ct 2>/dev/null || echo 0)"
tarit() { tar --numeric-owner --owner=0 --group=0 --mtime="$mtime" --sort=name "$@"; }

# --- OpenWrt -----------------------------------------------------------------
data="$work/data"
install -d "$data/usr/sbin" "$data/etc/init.d"
install -m 755 "$bin" "$data/usr/sbin/vennick"
install -m 755 packaging/openwrt/vennick.init "$data/etc/init.d/vennick"
(cd "$data" && tarit -czf "$work/data.tar.gz" ./)
size=$(du -sb "$data" | cut -f1)
for arch in $archs; do
  ctl="$work/control-$arch"
  install -d "$ctl"
  cat > "$ctl/control" <<EOF
Package: vennick
Version: $version
Depends: ca-bundle
Source: vennick
Section: net
Architecture: $arch
Installed-Size: $size
Maintainer: vennick developers <vennick@localhost>
Description: Self-hosted daily check-in service with a web interface on port 9930.
 One static program (no library needed); store under /usr/sbin/qd_store.
 Start with: /etc/init.d/vennick enable && /etc/init.d/vennick start
EOF
  cat > "$ctl/postinst" <<'EOF'
#!/bin/sh
[ -n "$IPKG_INSTROOT" ] && exit 0
echo "vennick: start it with '/etc/init.d/vennick enable && /etc/init.d/vennick start';"
echo "vennick: the first login on http://<router>:9930 creates the account."
exit 0
EOF
  cat > "$ctl/prerm" <<'EOF'
#!/bin/sh
[ -n "$IPKG_INSTROOT" ] && exit 0
/etc/init.d/vennick stop 2>/dev/null
/etc/init.d/vennick disable 2>/dev/null
exit 0
EOF
  chmod 755 "$ctl/postinst" "$ctl/prerm"
  pkg="$work/pkg-$arch"
  install -d "$pkg"
  (cd "$ctl" && tarit -czf "$pkg/control.tar.gz" ./)
  cp "$work/data.tar.gz" "$pkg/data.tar.gz"
  echo "2.0" > "$pkg/debian-binary"
  # opkg reads a gzip'd tar of the three members, as OpenWrt's ipkg-build makes.
  (cd "$pkg" && tarit -czf "$out/vennick_${version}_$arch.ipk" ./debian-binary ./data.tar.gz ./control.tar.gz)
  echo "$out/vennick_${version}_$arch.ipk"
done

# --- Asus-Merlin ---------------------------------------------------------------
if [ "$target" = armv7 ] || [ "$target" = aarch64 ]; then
  m="$work/merlin"
  install -d "$m/koolshare/bin" "$m/koolshare/configs/vennick" "$m/opt/etc/init.d"
  install -m 755 "$bin" "$m/koolshare/bin/vennick"
  install -m 755 packaging/merlin/S99vennick "$m/opt/etc/init.d/S99vennick"
  tgz="$out/vennick-$version-merlin-$target.tar.gz"
  (cd "$m" && tarit -czf "$tgz" koolshare opt)
  echo "$tgz"
fi
