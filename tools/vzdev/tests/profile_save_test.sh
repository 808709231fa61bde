#!/usr/bin/env bash
# vzdev profile --save and --remove through the application's coordinator:
# the validity rules refuse with their sentence and store nothing, a valid
# profile is stored with the status line of its automation, saved again
# under its id it replaces itself, --list prints it back, and --remove
# takes it away without a status line.
set -euo pipefail
vzdev=$1
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

mkdir -p "$work/Archiv"
id=6F1C3A52-8C1B-4D7E-9F3A-2B5D4E6F7A81
root=0B9E8D7C-6A5B-4C3D-8E2F-1A0B9C8D7E6F
profile() { # context label, automation, destination folder
  printf '{"id":"%s","providerLabel":"Hetzner","contextLabel":"%s","recipientMatch":"Muster AG","providerMatch":"Hetzner Online GmbH","contextRootIDs":["%s"],"namingOptions":["invoiceDate"],"approvedDestinations":[{"id":"1C2D3E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F","url":"file://%s/"}],"sourceRetentionMode":"retainSource","compressionOptIn":false,"automationEnabled":%s}' \
    "$id" "$1" "$root" "$3" "$2"
}
count() { sqlite3 "$work/Daten/library.sqlite" "SELECT count(*) FROM filing_profiles"; }

fails() { # expected message part, then the arguments
  local message=$1 status=0
  shift
  "$vzdev" profile "$@" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -ne 0 ] && [ ! -s "$work/out" ] && grep -qF -- "$message" "$work/err" ||
    { echo "expected failure with '$message', got status $status: $(cat "$work/err")" >&2; exit 1; }
}

profile Firma true "$work/Fehlt" >"$work/profil.json"
fails "vzdev: profile: Profil benötigt Anbieter, Kontext, mindestens einen Ordner und ein Ziel." \
  --data "$work/Daten" --save "$work/profil.json"
expect 0 "$(count)"

profile Firma true "$work/Archiv" >"$work/profil.json"
expect "{\"saved\":\"$id\",\"status\":\"Profil gespeichert. Automatisierung ist für den bestätigten Anbieter- und Empfängeranker aktiv.\"}" \
  "$("$vzdev" profile --data "$work/Daten" --save "$work/profil.json")"
profile Privat false "$work/Archiv" >"$work/profil.json"
expect "{\"saved\":\"$id\",\"status\":\"Profil gespeichert. Automatisierung bleibt aus, bis sie ausdrücklich aktiviert wird.\"}" \
  "$("$vzdev" profile --data "$work/Daten" --save "$work/profil.json")"
expect "{\"folders\":[],\"profiles\":[{\"id\":\"$id\",\"providerLabel\":\"Hetzner\",\"contextLabel\":\"Privat\",\"recipientMatch\":\"Muster AG\",\"providerMatch\":\"Hetzner Online GmbH\",\"recipientAnchorMode\":\"labelledBlock\",\"contextRootIDs\":[\"$root\"],\"namingOptions\":[\"invoiceDate\"],\"approvedDestinations\":[{\"id\":\"1C2D3E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F\",\"url\":\"file://$work/Archiv/\"}],\"sourceRetentionMode\":\"retainSource\",\"compressionOptIn\":false,\"automationEnabled\":false}]}" \
  "$("$vzdev" profile --data "$work/Daten" --list)"

echo '{"id":"kaputt"' >"$work/kaputt.json"
fails "vzdev: profile: " --data "$work/Daten" --save "$work/kaputt.json"
echo '{"id":"'"$id"'","providerLabel":"Hetzner"}' >"$work/unvollstaendig.json"
fails "vzdev: profile: " --data "$work/Daten" --save "$work/unvollstaendig.json"
fails "vzdev: profile: cannot read $work/fehlt.json" --data "$work/Daten" --save "$work/fehlt.json"
fails "usage: vzdev profile" --data "$work/Daten" --remove kein-id
fails "usage: vzdev profile" --data "$work/Daten" --save "$work/profil.json" --remove "$id"
fails "usage: vzdev profile" --data "$work/Daten" --save
expect 1 "$(count)"

# No status line of its own: the one the reload left stands.
expect "{\"removed\":\"$id\",\"status\":\"Eingangsordner auswählen, um die lokale Überwachung zu starten.\"}" \
  "$("$vzdev" profile --data "$work/Daten" --remove "$id")"
expect 0 "$(count)"
