#!/bin/sh
# Builds the reqkit fuzzer with libFuzzer, AddressSanitizer and UBSan.
#   fuzz/build.sh            -> fuzz/out/reqkit_fuzz
#   fuzz/out/reqkit_fuzz -max_total_time=180 fuzz/corpus/reqkit
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out="$here/out"
mkdir -p "$out"
# The GBK table the decoder embeds, made from Debian's character map.
python3 "$root/cmake/gbk_table.py" /usr/share/i18n/charmaps/GBK.gz "$out/reqkit_gbk_table.inc"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" -I"$out" $(pkg-config --cflags gumbo) \
  "$here/reqkit_fuzz.cc" \
  "$root/src/reqkit/encoding.cc" "$root/src/reqkit/gbk.cc" "$root/src/reqkit/html.cc" "$root/src/reqkit/serialize.cc" \
  "$root/src/reqkit/selector.cc" "$root/src/reqkit/url.cc" "$root/src/reqkit/cookie.cc" \
  "$root/src/reqkit/header.cc" "$root/src/base/text.cc" "$root/src/base/log.cc" "$root/src/base/run_token.cc" "$root/src/base/fs.cc" \
  "$root/src/config/limits.cc" \
  $(pkg-config --libs gumbo) -o "$out/reqkit_fuzz"
echo "built $out/reqkit_fuzz"
