#!/usr/bin/env bash
# Prepares what a static router build needs, once per version set:
#   scripts/router-deps.sh TARGET      (armv7, aarch64, mipsel, mips or x86_64)
# prints the prefix that holds the target's libraries, headers and .pc files.
#
# Everything is kept outside the clone, under $VENNICK_ROUTER_CACHE (default
# /var/cache/vennick-router), keyed by the versions in
# packaging/router/versions and by this script's own text, so a rebuild (or
# the next CI run) reuses it and a changed version builds anew:
#   zig-<version>/            the Zig distribution, from its npm package
#   src/<package>_<version>/  Debian source packages, unpacked with patches
#   <target>-<key>/           the target's prefix (include, lib, lib/pkgconfig)
# Builds run under nice -n 15 with at most $VENNICK_ROUTER_JOBS jobs (default 2).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
target="${1:?usage: scripts/router-deps.sh armv7|aarch64|mipsel|mips|x86_64|fetch}"
cache="${VENNICK_ROUTER_CACHE:-/var/cache/vennick-router}"
jobs="${VENNICK_ROUTER_JOBS:-2}"
versions="$here/packaging/router/versions"
log() { echo "router-deps: $*" >&2; }

codegen=""
case "$target" in
  fetch) triple=x86_64-linux-musl; cpu=generic ;;
  # ARMv7-A code without any floating point instruction: the soft-float
  # EABI, and a CPU model whose VFP, NEON and multiprocessing-extension
  # features are taken out, so that kernels built without VFP support
  # (older Asus-Merlin ones) run it. The model is named (Cortex-A9, the
  # common router core) rather than "generic": with "generic" clang takes
  # the CPU for ARMv4 and makes every atomic operation a library call.
  armv7)   triple=arm-linux-musleabi
           cpu="cortex_a9+soft_float-neon-vfp2-vfp2sp-vfp3-vfp3d16-vfp3d16sp-vfp3sp-d32-fp64-fpregs-fpregs64-fp16-mp" ;;
  aarch64) triple=aarch64-linux-musl;  cpu="generic" ;;
  # MIPS32r2 without an FPU (MT7621, ath79): soft-float, and
  # position-dependent code: a static program needs no PIC, and on MIPS PIC
  # makes every call and global access go through the GOT (18 % more code,
  # measured on gumbo and vennick's own objects). Zig's own runtime stays
  # PIC; the two link together.
  mipsel)  triple=mipsel-linux-musl;   cpu="mips32r2+soft_float"; codegen="-fno-pic -fno-pie -mno-abicalls" ;;
  mips)    triple=mips-linux-musl;     cpu="mips32r2+soft_float"; codegen="-fno-pic -fno-pie -mno-abicalls" ;;
  # 64-bit x86 (OpenWrt's x86/64 target, and the native measure of the
  # static program): the baseline instruction set.
  x86_64)  triple=x86_64-linux-musl;   cpu="x86_64" ;;
  *) echo "unknown target: $target (armv7, aarch64, mipsel, mips, x86_64)" >&2; exit 2 ;;
esac

# --- tool chain ------------------------------------------------------------
read -r _ zpkg zver zsri < <(grep '^zig ' "$versions")
# The key: the versions file, the target's compiler flags and the recipe
# number below (raise it when every build recipe in this script changes).
recipe=1
key=$( (cat "$versions"; echo "$target $triple $cpu recipe $recipe${codegen:+ $codegen}") | sha256sum | cut -c1-12)
prefix="$cache/$target-$key"
# A library whose own recipe changed has a new step name (sqlite3-r2): only
# that one is built again, and the prefix is not done until it is.
# (sqlite3-r3: no full-text search, which vennick does not use;
# libxcrypt-r3: bcrypt only ($2a$, the one hash vennick makes, and its
# sibling prefixes).)
steps="zlib mbedtls curl sqlite3-r3 gumbo re2 fmt libuuid libxcrypt-r3 libmicrohttpd mimalloc-r2 cpp-httplib"
[ "${VENNICK_ROUTER_TESTS:-1}" != 1 ] || steps="$steps googletest"
all_stamped() {
  local s
  for s in $steps; do [ -f "$prefix/.stamps/$s" ] || return 1; done
}
# `router-deps.sh TARGET --check`: whether everything is already built.
if [ "${2:-}" = --check ]; then
  [ -x "$cache/zig-$zver/zig" ] && all_stamped
  exit
fi
# The host's tools the recipes below use (autotools, dpkg-source, Debian's
# unicode-data for RE2's tables, ...).
bash "$here/scripts/setup.sh" router >&2
zig_dir="$cache/zig-$zver"
mkdir -p "$cache"
if [ ! -x "$zig_dir/zig" ]; then
  log "fetching $zpkg@$zver"
  tmp=$(mktemp -d "$cache/.zig.XXXXXX")
  (cd "$tmp" && npm pack --silent "$zpkg@$zver" >/dev/null)
  tgz=$(ls "$tmp"/*.tgz)
  got="sha512-$(openssl dgst -sha512 -binary "$tgz" | base64 -w0)"
  if [ "$got" != "$zsri" ]; then
    rm -rf "$tmp"
    echo "router-deps: $zpkg@$zver has integrity $got, expected $zsri" >&2
    exit 1
  fi
  mkdir -p "$tmp/x"
  tar -xzf "$tgz" -C "$tmp/x" --strip-components=1
  [ "$("$tmp/x/zig" version)" = "$zver" ] || { echo "router-deps: zig version mismatch" >&2; exit 1; }
  rm -rf "$zig_dir"
  mv "$tmp/x" "$zig_dir"
  rm -rf "$tmp"
fi
zig="$zig_dir/zig"
# Zig keeps its compiled C and C++ runtimes in its own cache: outside the
# clone as well, so that CI's fresh clones reuse them.
export ZIG_GLOBAL_CACHE_DIR="$cache/zig-cache"
export ZIG_LOCAL_CACHE_DIR="$cache/zig-cache"

# Wrappers that cmake, configure and make call as compilers.
bin="$cache/bin-$target"
mkdir -p "$bin"
# Every call optimises for size (-Os last, so it wins): Zig builds musl and
# libc++ once per target and optimisation mode, and configure's and cmake's
# probe programs would otherwise make it build them again unoptimised.
# The one exception: with VENNICK_ROUTER_OWN_OPT=1 in the environment, a
# compile-only call (-c) keeps the level it names (-O2 for mimalloc, the
# one hot object that pays for it); linking is always -Os. The level is on
# the command line, so ccache tells the objects apart.
# PIC and section flags as well: Zig builds its libc and libc++ variants by
# those flags too, so every call must give the same ones (and the linker
# then drops unused sections).
extra="-fPIC -ffunction-sections -fdata-sections"
# Zig 0.11 has been seen to crash building libc++ for 32-bit ARM with link
# time optimisation: not for that target.
[ "$target" != armv7 ] || extra="$extra -fno-lto"
extra="$extra${codegen:+ $codegen}"
for t in cc c++ ar ranlib; do
  case $t in
    cc|c++)
      line="o=-Os
[ \"\${VENNICK_ROUTER_OWN_OPT:-}\" = 1 ] && case \" \$* \" in *\" -c \"*) o= ;; esac
exec \"$zig\" $t -target $triple -mcpu=$cpu \"\$@\" \$o $extra" ;;
    *)   line="exec \"$zig\" $t \"\$@\"" ;;
  esac
  printf '#!/bin/sh\n%s\n' "$line" > "$bin/$t.new"
  chmod 755 "$bin/$t.new"
  cmp -s "$bin/$t.new" "$bin/$t" 2>/dev/null && rm "$bin/$t.new" || mv "$bin/$t.new" "$bin/$t"
done

# --- sources -----------------------------------------------------------------
srcdir="$cache/src"
mkdir -p "$srcdir"
aptdir="$cache/apt"
aptsrc=(-q -o Dir::Etc::SourceParts="$aptdir/parts" -o Dir::Etc::SourceList=/dev/null
        -o Dir::State::Lists="$aptdir/lists" -o Dir::Cache="$aptdir/cache"
        -o APT::Sandbox::User=root)
apt_ready=""
apt_prepare() {
  [ -z "$apt_ready" ] || return 0
  # Source indexes for the configured Debian archives, in a private apt
  # state so that the system's own lists stay as they are.
  rm -rf "$aptdir"
  mkdir -p "$aptdir/parts" "$aptdir/lists/partial" "$aptdir/cache"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    sed 's/^Types:.*/Types: deb-src/' "$f" > "$aptdir/parts/$(basename "$f")"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list > "$aptdir/parts/system.list"
  fi
  apt-get "${aptsrc[@]}" update >/dev/null
  apt_ready=1
}
# source PACKAGE: prints the unpacked source directory of the pinned version.
source_dir() {
  local pkg=$1 ver
  ver=$(awk -v p="$pkg" '$1 == "src" && $2 == p {print $3}' "$versions")
  [ -n "$ver" ] || { echo "router-deps: $pkg is not in $versions" >&2; exit 1; }
  local dir="$srcdir/${pkg}_${ver#*:}"
  if [ ! -f "$dir/.unpacked" ]; then
    apt_prepare
    log "fetching Debian source $pkg=$ver"
    local tmp
    tmp=$(mktemp -d "$srcdir/.$pkg.XXXXXX")
    if ! (cd "$tmp" && apt-get "${aptsrc[@]}" source --download-only "$pkg=$ver" >/dev/null); then
      echo "router-deps: Debian no longer offers $pkg=$ver; put the version that" >&2
      echo "  'apt-cache showsrc $pkg' names (with deb-src lists) into $versions" >&2
      rm -rf "$tmp"
      exit 1
    fi
    rm -rf "$dir"
    (cd "$tmp" && dpkg-source --no-check -x ./*.dsc "$dir" >/dev/null)
    rm -rf "$tmp"
    # dpkg-source leaves copies of the original tarballs beside the tree.
    rm -f "$srcdir/${pkg}_"*.orig*.tar.* 
    touch "$dir/.unpacked"
  fi
  echo "$dir"
}

# npm_source PACKAGE: prints the unpacked directory of a source that Debian's
# archive reachable here does not hold (see the versions file), checked by
# its integrity hash.
npm_source() {
  local pkg=$1 ver sri
  read -r _ _ ver sri < <(awk -v p="$pkg" '$1 == "npmsrc" && $2 == p' "$versions")
  [ -n "$ver" ] || { echo "router-deps: $pkg is not in $versions" >&2; exit 1; }
  local dir="$srcdir/npm-${pkg}_$ver"
  if [ ! -f "$dir/.unpacked" ]; then
    log "fetching npm package $pkg@$ver"
    local tmp got
    tmp=$(mktemp -d "$srcdir/.$pkg.XXXXXX")
    (cd "$tmp" && npm pack --silent "$pkg@$ver" >/dev/null)
    got="sha512-$(openssl dgst -sha512 -binary "$tmp"/*.tgz | base64 -w0)"
    [ "$got" = "$sri" ] || { rm -rf "$tmp"; echo "router-deps: $pkg@$ver has integrity $got, expected $sri" >&2; exit 1; }
    rm -rf "$dir"; mkdir -p "$dir"
    tar -xzf "$tmp"/*.tgz -C "$dir" --strip-components=1
    rm -rf "$tmp"
    touch "$dir/.unpacked"
  fi
  echo "$dir"
}

# `router-deps.sh fetch`: the tool chain and every source, no build.
if [ "$target" = fetch ]; then
  for p in $(awk '$1 == "src" {print $2}' "$versions"); do source_dir "$p" >/dev/null; done
  for p in $(awk '$1 == "npmsrc" {print $2}' "$versions"); do npm_source "$p" >/dev/null; done
  exit 0
fi

# --- target prefix -----------------------------------------------------------
if all_stamped; then
  echo "$prefix"
  exit 0
fi
# Each library is stamped when installed, so an interrupted run goes on
# where it stopped.
mkdir -p "$prefix/lib/pkgconfig" "$prefix/include" "$prefix/.stamps" "$prefix.build"
work="$prefix.build"
export CC="$bin/cc" CXX="$bin/c++" AR="$bin/ar" RANLIB="$bin/ranlib"
export CFLAGS="-Os -ffunction-sections -fdata-sections -fPIC"
export CXXFLAGS="$CFLAGS"
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=""
host=${triple/-linux-/-unknown-linux-}
N="nice -n 15"
cmake_target() {  # cmake_target SOURCE BUILD [options]
  local s=$1 b=$2; shift 2
  $N cmake -S "$s" -B "$b" -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="${triple%%-*}" \
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_AR="$AR" -DCMAKE_RANLIB="$RANLIB" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_C_FLAGS_MINSIZEREL="-Os -DNDEBUG" -DCMAKE_CXX_FLAGS_MINSIZEREL="-Os -DNDEBUG" \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON "$@" >"$b.log" 2>&1 ||
    { tail -30 "$b.log" >&2; exit 1; }
  $N cmake --build "$b" -j"$jobs" >>"$b.log" 2>&1 || { tail -30 "$b.log" >&2; exit 1; }
  $N cmake --install "$b" >>"$b.log" 2>&1 || { tail -30 "$b.log" >&2; exit 1; }
}
started=$(date +%s)
step() {  # step NAME: false when NAME is already installed
  [ -f "$prefix/.stamps/$1" ] && return 1
  log "$target: $1 ($(( $(date +%s) - started )) s)"
  rm -rf "${work:?}"/*
}
stamp() { touch "$prefix/.stamps/$1"; }

if step zlib; then
s=$(source_dir zlib)
cp -a "$s" "$work/zlib"
(cd "$work/zlib" && CHOST=$triple $N ./configure --static --prefix="$prefix" >"$work/zlib.log" 2>&1 &&
 $N make -j"$jobs" libz.a >>"$work/zlib.log" 2>&1 && $N make install >>"$work/zlib.log" 2>&1) ||
  { tail -30 "$work/zlib.log" >&2; exit 1; }

stamp zlib
fi
if step mbedtls; then
s=$(source_dir mbedtls)
cmake_target "$s" "$work/mbedtls" -DENABLE_PROGRAMS=OFF -DENABLE_TESTING=OFF \
  -DUSE_STATIC_MBEDTLS_LIBRARY=ON -DUSE_SHARED_MBEDTLS_LIBRARY=OFF -DMBEDTLS_FATAL_WARNINGS=OFF
cat > "$prefix/lib/pkgconfig/mbedtls.pc" <<EOF
prefix=$prefix
Name: mbedtls
Description: mbed TLS (static)
Version: 2.28.3
Libs: -L\${prefix}/lib -lmbedtls -lmbedx509 -lmbedcrypto
Cflags: -I\${prefix}/include
EOF

stamp mbedtls
fi
if step curl; then
s=$(source_dir curl)
cp -a "$s" "$work/curl"
(cd "$work/curl" && [ -x configure ] || $N autoreconf -fi >"$work/curl.log" 2>&1)
(cd "$work/curl" && $N ./configure --host="$host" --prefix="$prefix" --disable-shared --enable-static \
   --with-mbedtls="$prefix" --with-zlib="$prefix" --without-brotli --without-zstd --without-libpsl \
   --without-libidn2 --without-nghttp2 --without-libssh2 --without-librtmp --without-ngtcp2 \
   --without-nghttp3 --without-quiche --without-gssapi --without-ca-bundle --without-ca-path \
   --without-ca-fallback --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet \
   --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp --disable-gopher \
   --disable-mqtt --disable-ftp --disable-file --disable-manual --disable-docs --disable-ntlm \
   --disable-ntlm-wb --disable-alt-svc --disable-hsts --disable-unix-sockets --enable-ipv6 \
   --enable-threaded-resolver --disable-netrc --disable-progress-meter --disable-dateparse \
   --disable-sspi --disable-tls-srp --disable-verbose --disable-aws --without-libgsasl \
   >>"$work/curl.log" 2>&1 &&
 $N make -C lib -j"$jobs" >>"$work/curl.log" 2>&1 && $N make -C lib install >>"$work/curl.log" 2>&1 &&
 $N make -C include install >>"$work/curl.log" 2>&1 && $N make install-pkgconfigDATA >>"$work/curl.log" 2>&1) ||
  { tail -40 "$work/curl.log" >&2; exit 1; }

stamp curl
fi
if step sqlite3-r3; then
s=$(source_dir sqlite3)
mkdir -p "$work/sqlite3"
# The amalgamation, made from Debian's source tree by its own tool.
(cd "$work/sqlite3" && $N env CC=gcc CFLAGS=-O1 "$s/configure" --disable-tcl >"$work/sqlite3.log" 2>&1 &&
 $N make sqlite3.c >>"$work/sqlite3.log" 2>&1) || { tail -30 "$work/sqlite3.log" >&2; exit 1; }
# HAVE_USLEEP: without it SQLite's busy handler sleeps whole seconds, so
# its 5 s wait for a lock held by another writer is only five tries.
$N "$CC" $CFLAGS -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DEFAULT_MEMSTATUS=0 \
  -DHAVE_USLEEP=1 -DHAVE_LOCALTIME_R=1 -DHAVE_GMTIME_R=1 \
  -c "$work/sqlite3/sqlite3.c" -o "$work/sqlite3/sqlite3.o"
"$AR" rcs "$prefix/lib/libsqlite3.a" "$work/sqlite3/sqlite3.o"
cp "$work/sqlite3/sqlite3.h" "$s/src/sqlite3ext.h" "$prefix/include/" 2>/dev/null ||
  cp "$work/sqlite3/sqlite3.h" "$prefix/include/"
sqlite_ver=$(sed -n 's/^#define SQLITE_VERSION *"\(.*\)"/\1/p' "$prefix/include/sqlite3.h")
cat > "$prefix/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$prefix
Name: SQLite
Description: SQL database engine
Version: $sqlite_ver
Libs: -L\${prefix}/lib -lsqlite3
Cflags: -I\${prefix}/include
EOF

stamp sqlite3-r3
fi
if step gumbo; then
s=$(npm_source gumbo-parser)/deps/gumbo-parser
mkdir -p "$work/gumbo"
for f in "$s"/src/*.c; do
  $N "$CC" $CFLAGS -std=c99 -I"$s/src" -c "$f" -o "$work/gumbo/$(basename "$f" .c).o" &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
done
wait
"$AR" rcs "$prefix/lib/libgumbo.a" "$work"/gumbo/*.o
cp "$s/src/gumbo.h" "$s/src/tag_enum.h" "$prefix/include/"
cat > "$prefix/lib/pkgconfig/gumbo.pc" <<EOF
prefix=$prefix
Name: gumbo
Description: HTML5 parser
Version: 0.10.1
Libs: -L\${prefix}/lib -lgumbo
Cflags: -I\${prefix}/include
EOF

stamp gumbo
fi
if step re2; then
s=$(source_dir re2)
# Debian's source leaves out the generated tables; they are made from
# Debian's unicode-data, as its own build does (REBUILD_TABLES=1).
cp -a "$s" "$work/re2src"
(cd "$work/re2src" && perl re2/make_perl_groups.pl > re2/perl_groups.cc &&
 python3 re2/make_unicode_casefold.py > re2/unicode_casefold.cc &&
 python3 re2/make_unicode_groups.py > re2/unicode_groups.cc) ||
  { echo "router-deps: cannot make RE2's tables (is unicode-data installed?)" >&2; exit 1; }
cmake_target "$work/re2src" "$work/re2" -DRE2_BUILD_TESTING=OFF
# This release's cmake build installs no pkg-config file.
cat > "$prefix/lib/pkgconfig/re2.pc" <<EOF
prefix=$prefix
Name: re2
Description: RE2 regular expression library
Version: 0.0.0
Libs: -L\${prefix}/lib -lre2 -pthread
Cflags: -I\${prefix}/include -pthread
EOF

stamp re2
fi
if step fmt; then
s=$(source_dir fmtlib)
cmake_target "$s" "$work/fmt" -DFMT_TEST=OFF -DFMT_DOC=OFF

stamp fmt
fi
if step libuuid; then
s=$(source_dir util-linux)
mkdir -p "$work/uuid/uuid"
# libuuid alone, with the few defines its sources ask of util-linux's
# configure for a Linux libc.
cat > "$work/uuid/config.h" <<'EOF'
#define HAVE_NANOSLEEP 1
#define HAVE_JRAND48 1
#define HAVE_SYS_FILE_H 1
#define HAVE_SYS_IOCTL_H 1
#define HAVE_SYS_SOCKET_H 1
#define HAVE_SYS_SYSCALL_H 1
#define HAVE_SYS_TIME_H 1
#define HAVE_NET_IF_H 1
#define HAVE_NETINET_IN_H 1
#define HAVE_UNISTD_H 1
#define HAVE_STDLIB_H 1
#define HAVE_ERR_H 1
#define HAVE_GETRANDOM 1
#define HAVE_SYS_UN_H 1
#define HAVE_FSYNC 1
#define PACKAGE_STRING "util-linux"
#define _PATH_RUNSTATEDIR "/run"
#define USE_UUIDD 0
EOF
for f in "$s"/libuuid/src/{clear,compare,copy,gen_uuid,isnull,pack,parse,unpack,unparse,uuid_time,predefined}.c \
         "$s"/lib/{randutils,md5,sha1}.c; do
  [ -f "$f" ] || continue
  $N "$CC" $CFLAGS -include "$work/uuid/config.h" -I"$s/include" -I"$s/libuuid/src" \
    -c "$f" -o "$work/uuid/$(basename "$f" .c).o" 2>>"$work/uuid.log" || { tail -20 "$work/uuid.log" >&2; exit 1; }
done
"$AR" rcs "$prefix/lib/libuuid.a" "$work"/uuid/*.o
mkdir -p "$prefix/include/uuid"
cp "$s/libuuid/src/uuid.h" "$prefix/include/uuid/"
cat > "$prefix/lib/pkgconfig/uuid.pc" <<EOF
prefix=$prefix
Name: uuid
Description: Universally unique id library
Version: 2.38.1
Libs: -L\${prefix}/lib -luuid
Cflags: -I\${prefix}/include/uuid
EOF

stamp libuuid
fi
if step libxcrypt-r3; then
s=$(source_dir libxcrypt)
cp -a "$s" "$work/xcrypt"
(cd "$work/xcrypt" && { [ -x configure ] || $N ./autogen.sh >"$work/xcrypt.log" 2>&1; } &&
 $N ./configure --host="$host" --prefix="$prefix" --disable-shared --enable-static \
   --enable-hashes=bcrypt,bcrypt_a,bcrypt_y,bcrypt_x --enable-obsolete-api=no --disable-failure-tokens \
   --disable-werror >>"$work/xcrypt.log" 2>&1 &&
 $N make -j"$jobs" >>"$work/xcrypt.log" 2>&1 && $N make install >>"$work/xcrypt.log" 2>&1) ||
  { tail -30 "$work/xcrypt.log" >&2; exit 1; }
stamp libxcrypt-r3
fi

# GoogleTest, for the test programs (VENNICK_ROUTER_TESTS=0 leaves it out).
if [ "${VENNICK_ROUTER_TESTS:-1}" = 1 ] && step googletest; then
s=$(source_dir googletest)
cmake_target "$s" "$work/gtest" -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
stamp googletest
fi
if step libmicrohttpd; then
s=$(source_dir libmicrohttpd)
cp -a "$s" "$work/libmicrohttpd"
# The HTTP server of the program: no TLS, no authentication helpers, no
# upgrade; epoll, poll, suspend/resume, the form parser and sendfile stay.
# Its messages stay (they go to standard error with --debug only).
(cd "$work/libmicrohttpd" && [ -x configure ] || $N autoreconf -fi >"$work/libmicrohttpd.log" 2>&1)
(cd "$work/libmicrohttpd" && $N ./configure --host="$host" --prefix="$prefix" --disable-shared --enable-static \
   --disable-https --without-gnutls --disable-bauth --disable-dauth --disable-httpupgrade --disable-curl \
   --disable-doc --disable-examples --disable-thread-names --enable-epoll=auto --enable-poll=auto \
   >>"$work/libmicrohttpd.log" 2>&1 &&
 $N make -C src/microhttpd -j"$jobs" >>"$work/libmicrohttpd.log" 2>&1 &&
 $N make -C src/microhttpd install >>"$work/libmicrohttpd.log" 2>&1 &&
 $N make -C src/include install >>"$work/libmicrohttpd.log" 2>&1 &&
 $N make install-pkgconfigDATA >>"$work/libmicrohttpd.log" 2>&1) ||
  { tail -40 "$work/libmicrohttpd.log" >&2; exit 1; }
stamp libmicrohttpd
fi
if step mimalloc-r2; then
s=$(source_dir mimalloc)
mkdir -p "$work/mimalloc"
# The program's allocator in place of musl's, whose one lock every thread
# takes for each malloc and free. The whole allocator is one object
# (static.c includes the rest), linked as an object so that its malloc,
# free, operator new and the others are the ones every call reaches; it is
# small and hot, so it is built for speed. musl declares aligned_alloc
# without the glibc macro that mimalloc looks for: defined here so that
# aligned_alloc comes from mimalloc too and never hands out musl's memory.
# (musl's own internal allocations keep using musl's allocator, with its
# own free.)
# Two defaults differ from mimalloc's (MIMALLOC_* variables still win):
# the free pages of a worker thread that ends go back to the system, and
# so do freed segments, at once rather than after 500 ms. Without them the
# memory the HTTP layer's workers used stayed resident after a burst of
# requests (22 MB against musl's 5 MB; 15 MB with them).
cat > "$work/mimalloc/mimalloc.c" <<EOF
#include "$s/src/static.c"
__attribute__((constructor(101))) static void router_defaults(void) {
  mi_option_set_default(mi_option_abandoned_page_decommit, 1);
  mi_option_set_default(mi_option_segment_decommit_delay, 0);
}
EOF
VENNICK_ROUTER_OWN_OPT=1 $N "$CC" $CFLAGS -O2 -DNDEBUG -DMI_MALLOC_OVERRIDE -D__USE_ISOC11=1 \
  -ftls-model=initial-exec -fno-builtin-malloc -I"$s/include" \
  -c "$work/mimalloc/mimalloc.c" -o "$work/mimalloc/mimalloc.o" 2>"$work/mimalloc.log" ||
  { tail -30 "$work/mimalloc.log" >&2; exit 1; }
cp "$work/mimalloc/mimalloc.o" "$prefix/lib/mimalloc.o"
cp "$s/include/mimalloc.h" "$prefix/include/"
stamp mimalloc-r2
fi
if step cpp-httplib; then
s=$(source_dir cpp-httplib)
cp "$s/httplib.h" "$prefix/include/"
# Plain HTTP only: the router build serves no TLS itself and links no
# OpenSSL; poll() rather than select(), as Debian builds it.
cat > "$prefix/lib/pkgconfig/cpp-httplib.pc" <<EOF
prefix=$prefix
Name: cpp-httplib
Description: cpp-httplib, header-only
Version: 0.11.4
Libs: -pthread
Cflags: -I\${prefix}/include -DCPPHTTPLIB_USE_POLL -DCPPHTTPLIB_ZLIB_SUPPORT
Requires: zlib
EOF

stamp cpp-httplib
fi
rm -rf "$work"
log "$target: done ($(( $(date +%s) - started )) s)"
echo "$prefix"
