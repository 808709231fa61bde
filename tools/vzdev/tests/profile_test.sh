#!/usr/bin/env bash
# vzdev profile over a real library: a profile in its JSON form is stored,
# stored again under its id replaces itself, and --list prints it back with
# the watched folders; input it cannot take ends with an error, nothing
# stored.
set -euo pipefail
vzdev=$1
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

expect '{"folders":[],"profiles":[]}' "$("$vzdev" profile --data "$work/Daten" --list)"

id=6F1C3A52-8C1B-4D7E-9F3A-2B5D4E6F7A81
root=0B9E8D7C-6A5B-4C3D-8E2F-1A0B9C8D7E6F
profile() { # context label
  printf '{"id":"%s","providerLabel":"Hetzner","contextLabel":"%s","recipientMatch":"Muster AG","contextRootIDs":["%s"],"namingOptions":["invoiceDate"],"approvedDestinations":[{"id":"1C2D3E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F","url":"file:///daten/Archiv/"}],"sourceRetentionMode":"retainSource","compressionOptIn":false,"automationEnabled":true}' \
    "$id" "$1" "$root"
}
profile Firma >"$work/profil.json"
expect "{\"saved\":\"$id\"}" "$("$vzdev" profile --data "$work/Daten" --save "$work/profil.json")"
profile Privat >"$work/profil.json"
"$vzdev" profile --data "$work/Daten" --save "$work/profil.json" >/dev/null
# The missing anchor mode reads as labelledBlock; every key comes back.
expect "{\"folders\":[],\"profiles\":[{\"id\":\"$id\",\"providerLabel\":\"Hetzner\",\"contextLabel\":\"Privat\",\"recipientMatch\":\"Muster AG\",\"recipientAnchorMode\":\"labelledBlock\",\"contextRootIDs\":[\"$root\"],\"namingOptions\":[\"invoiceDate\"],\"approvedDestinations\":[{\"id\":\"1C2D3E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F\",\"url\":\"file:///daten/Archiv/\"}],\"sourceRetentionMode\":\"retainSource\",\"compressionOptIn\":false,\"automationEnabled\":true}]}" \
  "$("$vzdev" profile --data "$work/Daten" --list)"

fails() { # expected message part, then the arguments
  local message=$1 status=0
  shift
  "$vzdev" profile "$@" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -ne 0 ] && [ ! -s "$work/out" ] && grep -qF -- "$message" "$work/err" ||
    { echo "expected failure with '$message', got status $status: $(cat "$work/err")" >&2; exit 1; }
}
echo '{"id":"kaputt"' >"$work/kaputt.json"
fails "vzdev: profile: " --data "$work/Daten" --save "$work/kaputt.json"
echo '{"id":"'"$id"'","providerLabel":"Hetzner"}' >"$work/unvollstaendig.json"
fails "vzdev: profile: " --data "$work/Daten" --save "$work/unvollstaendig.json"
fails "vzdev: profile: cannot read $work/fehlt.json" --data "$work/Daten" --save "$work/fehlt.json"
fails "usage: vzdev profile" --data "$work/Daten"
fails "usage: vzdev profile" --data "$work/Daten" --list --save "$work/profil.json"
fails "usage: vzdev profile" --list
fails "usage: vzdev profile" --data "$work/Daten" --list --ordner x
fails "usage: vzdev profile" --data "$work/Daten" --save
fails "usage: vzdev profile" --data "" --list
expect 1 "$(sqlite3 "$work/Daten/library.sqlite" "SELECT count(*) FROM filing_profiles")"
