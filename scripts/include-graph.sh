#!/usr/bin/env bash
# Prints the include graph of the folders under src/: one line per folder,
# the folders its files include ("api -> base config controller ...").
# Then the folders of any loop (a folder that, through others, includes
# itself), or "no loop". Last, each folder's includes against the folders
# src/CMakeLists.txt declares for it (vennick_module DEPS; the program's
# libraries for app/): "undeclared: a -> b" for an include of a folder not
# declared, "unused: a -> b" for a declared folder never included, or
# "includes match the declared folders".
set -euo pipefail
cd "$(dirname "$0")/../src"
edges=$(grep -rhoE --include='*.h' --include='*.cc' '^#include "[a-z_]+/' . -H |
  sed -E 's|^\./([a-z_]+)/[^:]*:#include "([a-z_]+)/$|\1 \2|' | awk '$1 != $2' | sort -u)
for dir in */; do
  dir=${dir%/}
  echo "$dir -> $(awk -v d="$dir" '$1 == d {print $2}' <<<"$edges" | tr '\n' ' ' | sed 's/ $//')"
done
# tsort names every loop (a folder that, through others, includes itself).
loops=$(tsort <<<"$edges" 2>&1 >/dev/null | grep -v 'input contains a loop' | sed 's/^tsort: //' || true)
if [[ -n "$loops" ]]; then
  echo "folders in a loop:"
  echo "$loops"
else
  echo "no loop"
fi

# "folder dep" pairs of the CMake declarations (calls may span lines).
cmake=$(tr '\n' ' ' <CMakeLists.txt | sed -E 's/\)/)\n/g')
declared=$( (sed -nE 's/.*vennick_module\(([a-z_]+) DEPS ([^)]*)\).*/\1 \2/p' <<<"$cmake"
             sed -nE 's/.*target_link_libraries\(vennick PRIVATE ([^)]*)\).*/app \1/p' <<<"$cmake") |
  awk '{for (i = 2; i <= NF; i++) if ($i ~ /^vn_/) print $1, substr($i, 4)}' | sort -u)
mismatch=0
while read -r from to; do
  [[ -z "$from" ]] && continue
  echo "undeclared: $from -> $to"
  mismatch=1
done < <(comm -23 <(echo "$edges") <(echo "$declared"))
while read -r from to; do
  [[ -z "$from" ]] && continue
  echo "unused: $from -> $to"
  mismatch=1
done < <(comm -13 <(echo "$edges") <(echo "$declared"))
if [[ $mismatch == 0 ]]; then
  echo "includes match the declared folders"
fi
