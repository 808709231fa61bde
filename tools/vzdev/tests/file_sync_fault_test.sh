#!/usr/bin/env bash
# vzdev file with a copy and a move, run once for every fsync and fdatasync
# that the filing makes (the engine's and the library's), each time with
# that one call failing with EIO: a filing that the journal holds as
# completed is reported completed, the item says so too, and after the next
# start's recovery no operation is left stopped with every step completed.
#   file_sync_fault_test.sh VZDEV SYNC_FAULT_LIBRARY [ROUNDS]
set -euo pipefail
vzdev=$1
shim=$2
rounds=${3:-1}
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

hetzner_invoice Rechnung
run=$work/run
name="2024-03-05 - Hetzner.pdf"

# The scanned invoice in the inbox of a fresh library, kept once and laid
# out again for every run at the same place.
mkdir -p "$run/Eingang" "$run/A" "$run/B"
"$vzdev" scan --data "$run/Daten" --inbox "$run/Eingang" --allow-mutations >/dev/null
cp "$work/Rechnung.pdf" "$run/Eingang/scan.pdf"
touch -d '-1 min' "$run/Eingang/scan.pdf"
"$vzdev" scan --data "$run/Daten" --inbox "$run/Eingang" --until-settled >/dev/null
cp -a "$run" "$work/scanned"
prepare() {
  rm -rf "$run"
  cp -a "$work/scanned" "$run"
}

# A sanitizer's runtime must be loaded before any other library.
preload=$shim
sanitizer=$(ldd "$(dirname "$vzdev")/vzdev-scan" | awk '/lib[at]san/ {print $3; exit}')
[ -z "$sanitizer" ] || preload="$sanitizer $shim"

# Files with the call numbered $1 failing (0: none); prints vzdev's answer.
file_failing_at() {
  VZ_SYNC_FAULT_PROGRAM=vzdev-scan VZ_SYNC_FAULT_AT=$1 VZ_SYNC_FAULT_COUNT=$work/count LD_PRELOAD=$preload \
    "$vzdev" file --data "$run/Daten" --source "$run/Eingang/scan.pdf" --to "$run/A" --to "$run/B" || true
}

library() { sqlite3 "$run/Daten/library.sqlite" "$1"; }

prepare
out=$(file_failing_at 0)
grep -q '"completed":true' <<<"$out"
calls=$(cat "$work/count")
[ "$calls" -gt 4 ] || { echo "only $calls syncs counted: the library is not interposed" >&2; exit 1; }

runs=0 completed=0
for _ in $(seq "$rounds"); do
  for at in $(seq "$calls"); do
    prepare
    out=$(file_failing_at "$at")
    runs=$((runs + 1))
    state=$(library "SELECT state FROM filing_operations")
    if [ "$state" = completed ]; then
      completed=$((completed + 1))
      grep -q '"completed":true' <<<"$out" || { echo "call $at: completed, reported as $out" >&2; exit 1; }
      grep -q "\"status\":\"Abgelegt: $run/A/$name" <<<"$out" || { echo "call $at: $out" >&2; exit 1; }
      grep -q "\"reason\":\"Abgelegt: $run/A/$name" <<<"$out" || { echo "call $at: item: $out" >&2; exit 1; }
    fi
    # The next start.
    "$vzdev" reload "$run/Daten/library.sqlite" >/dev/null
    stuck=$(library "SELECT count(*) FROM filing_operations o WHERE o.state IN ('partial', 'failed')
                     AND json_extract(o.payload, '$.expectedStepCount') =
                         (SELECT count(*) FROM filing_operation_steps s
                          WHERE s.operation_id = o.id AND s.state = 'completed')")
    [ "$stuck" = 0 ] || { echo "call $at: stopped with every step completed after recovery: $out $(library "SELECT state, payload FROM filing_operations")" >&2; exit 1; }
    if [ "$(library "SELECT state FROM filing_operations")" = completed ]; then
      expect completed "$(library "SELECT state FROM library_items")"
      expect "$(sha256sum "$work/Rechnung.pdf" | cut -d' ' -f1)" "$(sha256sum "$run/B/$name" | cut -d' ' -f1)"
    fi
  done
done
echo "$runs runs with one failing sync each ($calls syncs per filing), $completed completed"
