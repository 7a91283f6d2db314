#!/usr/bin/env bash
# The systemd unit of the package: it lints clean (`systemd-analyze
# verify`) and its exposure under `systemd-analyze security` is at most 4.0.
# Usage: tests/packaging/unit_test.sh <source dir> <vennick binary>
set -euo pipefail
src="$1"
binary="$2"
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is missing (package systemd)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# verify checks that the program exists: point the copy at the built one
# (the manual page is checked by the package, not here: --man=no).
sed "s|^ExecStart=/usr/bin/vennick |ExecStart=$binary |" "$src/packaging/vennick.service" > "$work/vennick.service"
grep -q "^ExecStart=$binary " "$work/vennick.service"

out=$(SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no "$work/vennick.service" 2>&1 || echo "verify failed")
if [ -n "$out" ]; then
  echo "systemd-analyze verify:" >&2
  echo "$out" >&2
  exit 1
fi
echo "systemd-analyze verify: clean"

report=$(systemd-analyze security --offline=true --no-pager "$work/vennick.service" 2>&1)
exposure=$(echo "$report" | sed -n 's/.*Overall exposure level for vennick.service: \([0-9.]*\).*/\1/p')
if [ -z "$exposure" ]; then
  echo "$report" >&2
  echo "no exposure figure" >&2
  exit 1
fi
echo "systemd-analyze security exposure: $exposure (at most 4.0)"
awk -v e="$exposure" 'BEGIN { exit !(e <= 4.0) }'
