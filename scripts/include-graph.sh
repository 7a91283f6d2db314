#!/usr/bin/env bash
# Prints the include graph of the folders under src/: one line per folder,
# the folders its files include ("api -> base config controller ...").
# Then the folders of any loop (a folder that, through others, includes
# itself), or "no loop".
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
