#!/usr/bin/env bash
# Installs what building and testing vennick needs on Debian 12, if missing.
# Usage: scripts/setup.sh [build|test|bench|armhf|router]
# armhf adds Debian's armhf architecture and installs the cross compiler,
# the armhf variants of the libraries and qemu-user to run the result.
# router adds what the static router builds need on the host (qemu-user,
# autotools for libxcrypt, llvm-strip, busybox-static for the test roots);
# their tool chain and libraries come from scripts/router-deps.sh.
set -euo pipefail
mode="${1:-build}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

pkgs=(build-essential cmake pkg-config git ccache
      libsqlite3-dev libcli11-dev libre2-dev libcrypt-dev libfmt-dev
      libgtest-dev libgmock-dev libcurl4-openssl-dev libgumbo-dev nlohmann-json3-dev
      libmicrohttpd-dev libcpp-httplib-dev uuid-dev libssl-dev python3 locales zlib1g-dev)
command -v node >/dev/null 2>&1 || pkgs+=(nodejs)
command -v npm >/dev/null 2>&1 || pkgs+=(npm)
if [ "$mode" = test ] || [ "$mode" = bench ]; then
  pkgs+=(chromium clang libclang-rt-14-dev systemd)
fi
if [ "$mode" = bench ]; then
  pkgs+=(wrk nginx-light)
fi
if [ "$mode" = armhf ]; then
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    $SUDO dpkg --add-architecture armhf
  fi
  # The header-only libraries (CLI11, nlohmann-json, cpp-httplib) are
  # architecture-independent: the host package serves both builds.
  # cpp-httplib is compiled from source instead (see below), so its armhf
  # library is not needed, only what it links.
  pkgs+=(crossbuild-essential-armhf qemu-user-static dpkg-dev xz-utils file
         libsqlite3-dev:armhf libre2-dev:armhf libcrypt-dev:armhf libfmt-dev:armhf
         libgtest-dev:armhf libgmock-dev:armhf libcurl4-openssl-dev:armhf
         libgumbo-dev:armhf uuid-dev:armhf libssl-dev:armhf
         zlib1g-dev:armhf libbrotli-dev:armhf libmicrohttpd-dev:armhf)
fi

if [ "$mode" = router ]; then
  pkgs+=(qemu-user-static dpkg-dev xz-utils file autoconf automake libtool tcl
         llvm binutils openssl busybox-static unicode-data)
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# nodejs/npm may come from elsewhere; the commands are what matters.
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The armhf build uses a 64-bit time_t, but Debian 12's armhf libraries were
# built with a 32-bit one. libmicrohttpd's interface holds no time_t (and
# vennick calls only its functions that take 64-bit offsets). cpp-httplib,
# which the tests use as a client and fake site, is the one library whose
# interface holds time_t (timeouts in its classes and functions), so the
# armhf build uses it header-only, from Debian's own source of the installed version,
# compiled into vennick with the 64-bit time_t. Put under $VENNICK_ARMHF_DEPS
# (default /opt/vennick-armhf): include/httplib.h and pkgconfig/cpp-httplib.pc.
if [ "$mode" = armhf ]; then
  deps="${VENNICK_ARMHF_DEPS:-/opt/vennick-armhf}"
  ver=$(dpkg-query -W -f='${source:Version}\n' libcpp-httplib-dev | head -n1)
  upstream=${ver%%+*}
  upstream=${upstream%%-*}
  if [ "$(cat "$deps/httplib.version" 2>/dev/null)" != "$ver" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    # Source indexes for the configured Debian archives, in a private apt
    # state so that the system's own lists stay as they are.
    mkdir -p "$work/parts" "$work/lists/partial"
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] || continue
      sed 's/^Types:.*/Types: deb-src/' "$f" > "$work/parts/$(basename "$f")"
    done
    if [ -f /etc/apt/sources.list ]; then
      sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list > "$work/parts/system.list"
    fi
    aptsrc=(-q -o Dir::Etc::SourceParts="$work/parts" -o Dir::Etc::SourceList=/dev/null
            -o Dir::State::Lists="$work/lists" -o APT::Sandbox::User=root)
    apt-get "${aptsrc[@]}" update >/dev/null || true
    (cd "$work" && apt-get "${aptsrc[@]}" source --download-only "cpp-httplib=$ver" >/dev/null)
    (cd "$work" && dpkg-source --no-check -x cpp-httplib_*.dsc src >/dev/null)
    $SUDO mkdir -p "$deps/include" "$deps/pkgconfig"
    $SUDO install -m 644 "$work/src/httplib.h" "$deps/include/httplib.h"
    echo "$ver" | $SUDO tee "$deps/httplib.version" >/dev/null
  fi
  # Written each time, so that a changed flag reaches an existing set-up.
  # The flags are those Debian compiles its own library with: poll() rather
  # than select(), which cannot wait on descriptors past 1023.
  $SUDO tee "$deps/pkgconfig/cpp-httplib.pc" >/dev/null <<EOF
prefix=$deps
includedir=\${prefix}/include

Name: cpp-httplib
Description: cpp-httplib $ver, header-only, for builds with a 64-bit time_t
Version: $upstream
Requires: openssl >= 1.1.1, zlib, libbrotlicommon, libbrotlidec, libbrotlienc
Libs: -pthread
Cflags: -I\${includedir} -DCPPHTTPLIB_USE_POLL -DCPPHTTPLIB_OPENSSL_SUPPORT -DCPPHTTPLIB_ZLIB_SUPPORT -DCPPHTTPLIB_BROTLI_SUPPORT
EOF
fi
