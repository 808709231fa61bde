#!/usr/bin/env bash
# vzdev workspace on a root laid out by hand: inspect lists the run folder
# with its candidate; sweep removes it once it is a day old and leaves a
# foreign file alone.
set -euo pipefail
vzdev=$1
source "$(dirname "$0")/lib.sh"
root="$work/root"
mkdir -m 700 "$root"
run="$root/.duzad-pdf-$(cat /proc/sys/kernel/random/uuid | tr a-f A-F)"
mkdir -m 700 "$run"
{ printf 'Duzad-PDF-Owned-v1\n'; head -c 32 /dev/urandom; head -c 8 /dev/zero; } >"$run/.duzad-owner-v1"
head -c 1234 /dev/urandom >"$run/a.pdf"
chmod 600 "$run/.duzad-owner-v1" "$run/a.pdf"
echo keep >"$root/foreign.txt"

inventory=$("$vzdev" workspace inspect "$root")
expect 1 "$(jq '.artifacts | length' <<<"$inventory")"
expect 1234 "$(jq '.artifacts[0].bytes' <<<"$inventory")"
expect '"a.pdf"' "$(jq '.artifacts[0].candidates[0].name' <<<"$inventory")"
expect false "$(jq '.artifacts[0].active' <<<"$inventory")"
# The whole line, byte for byte: the inventory is written out by hand and
# must keep the key order and number format of the JSON encoder.
identity() { stat -c '{"device":%d,"inode":%i}' "$1"; }
expect "{\"artifacts\":[{\"name\":\"${run##*/}\",\"identity\":$(identity "$run"),\
\"markerIdentity\":$(identity "$run/.duzad-owner-v1"),\"candidates\":[{\"name\":\"a.pdf\",\"bytes\":1234}],\
\"bytes\":1234,\"reservedBytes\":0,\"modified\":$(stat -c %Y "$run"),\"active\":false}],\"quarantinedBytes\":0}" \
  "$inventory"

expect '{"outcome":"completed"}' "$("$vzdev" workspace sweep "$root")"
[ -d "$run" ] || { echo "a fresh run folder was swept" >&2; exit 1; }
touch -d '-2 days' "$run"
expect '{"outcome":"completed"}' "$("$vzdev" workspace sweep "$root" --limit 0)"
[ ! -e "$run" ] || { echo "a stale run folder was kept" >&2; exit 1; }
expect keep "$(cat "$root/foreign.txt")"
status=0
"$vzdev" workspace sweep "$root" --limit -1 2>/dev/null || status=$?
[ "$status" -ne 0 ] || { echo "a negative limit was taken" >&2; exit 1; }

# workspace root: the root for a source in the user's cache (same device
# here), made once and found again; cycles leave no run folder behind.
export XDG_CACHE_HOME="$work/cache"
mkdir -m 700 "$XDG_CACHE_HOME" "$work/sources"
made=$("$vzdev" workspace root "$work/sources/invoice.pdf")
expect "$XDG_CACHE_HOME/Vaderuzuze/TemporaryItems/Vaderuzuze-PDFCompression-v1" "$made"
expect "$(printf 'Duzad-PDF-Root-v1\nx')" "$(cat "$made/.duzad-root-v1"; printf x)"
expect "$made" "$("$vzdev" workspace root "$work/sources" --cycles 5)"
expect ".duzad-root-v1" "$(ls -A "$made")"
expect "$XDG_CACHE_HOME/Vaderuzuze/TemporaryItems/other" "$("$vzdev" workspace root "$work/sources" --namespace other)"
status=0
"$vzdev" workspace root "$work/sources" --namespace a/b 2>/dev/null || status=$?
[ "$status" -ne 0 ] || { echo "a namespace with a slash was taken" >&2; exit 1; }
