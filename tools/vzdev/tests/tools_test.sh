#!/usr/bin/env bash
# vzdev tools: the toolchain discovery finds on this machine, and one bind
# of the real Ghostscript through a pinned executable.
set -euo pipefail
vzdev=$1
fake_tool=$2
source "$(dirname "$0")/lib.sh"

# Ghostscript from scripts/install-deps; Debian's MuPDF is too old; no brew.
tools=$(env -i PATH=/usr/local/bin:/usr/bin HOME="$work" LANG=C.UTF-8 "$vzdev" tools)
expect '{"state":"available","executable":"/usr/local/bin/gs","version":"10.08.0","managedByHomebrew":false}' \
  "$(jq -c .ghostscript <<<"$tools")"
expect '{"state":"unsupportedVersion","executable":"/usr/bin/mutool","version":"1.21.1","managedByHomebrew":false}' \
  "$(jq -c .mupdf <<<"$tools")"
expect 'false null null' "$(jq -r '"\(.isReady) \(.brew) \(.brewPrefix)"' <<<"$tools")"

# The fake mutool named by the variable wins over PATH.
mkdir "$work/bin"
cp "$fake_tool" "$work/bin/mutool"
echo '{}' >"$work/bin/mutool.behaviour"
tools=$(env -i PATH=/usr/local/bin:/usr/bin DUZAD_MUPDF_PATH="$work/bin/mutool" "$vzdev" tools)
expect "available $work/bin/mutool true" "$(jq -r '"\(.mupdf.state) \(.mupdf.executable) \(.isReady)"' <<<"$tools")"

# A bind runs the probes through the pinned Ghostscript.
expect '/usr/local/bin/gs' "$(env -i PATH=/usr/local/bin:/usr/bin "$vzdev" tools --bind ghostscript | jq -r .bound)"
status=0
env -i PATH=/usr/local/bin:/usr/bin "$vzdev" tools --bind mupdf >/dev/null 2>"$work/err" || status=$?
expect 1 "$status"
expect "vzdev: mupdf is required for this PDF compression profile." "$(cat "$work/err")"
