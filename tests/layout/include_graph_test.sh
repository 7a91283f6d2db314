#!/usr/bin/env bash
# The folders under src/ include each other without a loop; the HTTP layer
# includes nothing of the handlers, the controller or the store; the
# handlers do not read the store; and every folder includes exactly the
# folders src/CMakeLists.txt declares for it.
set -euo pipefail
graph=$(bash "$1/scripts/include-graph.sh")
echo "$graph"
if ! grep -qx "no loop" <<<"$graph"; then
  echo "FAIL: the include graph has a loop" >&2
  exit 1
fi
# Folders that one folder must not include.
rules=("server: api controller store app" "api: store")
for rule in "${rules[@]}"; do
  from=${rule%%:*}
  line=$(grep "^$from -> " <<<"$graph")
  for above in ${rule#*:}; do
    if grep -qw "$above" <<<"${line#"$from -> "}"; then
      echo "FAIL: $from/ includes $above/" >&2
      exit 1
    fi
  done
done
if [[ "$(tail -n 1 <<<"$graph")" != "includes match the declared folders" ]]; then
  echo "FAIL: includes and src/CMakeLists.txt DEPS disagree:" >&2
  grep -E '^(undeclared|unused): ' <<<"$graph" >&2
  exit 1
fi
