#!/usr/bin/env bash
# The folders under src/ include each other without a loop, and the HTTP
# layer includes nothing of the handlers, the controller or the store.
set -euo pipefail
graph=$(bash "$1/scripts/include-graph.sh")
echo "$graph"
if [[ "$(tail -n 1 <<<"$graph")" != "no loop" ]]; then
  echo "FAIL: the include graph has a loop" >&2
  exit 1
fi
server=$(grep '^server -> ' <<<"$graph")
for above in api controller store app; do
  if grep -qw "$above" <<<"${server#server -> }"; then
    echo "FAIL: server/ includes $above/" >&2
    exit 1
  fi
done
