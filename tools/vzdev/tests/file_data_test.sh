#!/usr/bin/env bash
# vzdev file --data: an invoice that vzdev scan took in is filed through the
# application's coordinator, a copy into one folder and the document moved
# into the other; the filed copy in a watched folder is not taken in again,
# a copy of it made by hand is. A name already taken fails before anything
# is written. Then a profile with automation files an arriving invoice
# while vzdev scan watches.
set -euo pipefail
vzdev=$1
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

export TMPDIR=$work/tmp
mkdir -p "$TMPDIR" "$work/Eingang" "$work/A" "$work/B"
data=$work/Daten
name="2024-03-05 - Hetzner.pdf"

# Both folders are watched from the start, empty.
"$vzdev" scan --data "$data" --inbox "$work/Eingang" --inbox "$work/A" --allow-mutations >/dev/null
hetzner_invoice Rechnung
cp "$work/Rechnung.pdf" "$work/Eingang/scan 0042.pdf"
touch -d '-1 min' "$work/Eingang/scan 0042.pdf"
"$vzdev" scan --data "$data" --inbox "$work/Eingang" --inbox "$work/A" --until-settled | grep -q '"state":"ready"'
digest=$(sha256sum "$work/Eingang/scan 0042.pdf" | cut -d' ' -f1)
inode=$(stat -c %i "$work/Eingang/scan 0042.pdf")

out=$("$vzdev" file --data "$data" --source "$work/Eingang/scan 0042.pdf" --to "$work/A" --to "$work/B")
reason="Abgelegt: $work/A/$name · $work/B/$name"
id=$(sqlite3 "$data/library.sqlite" "SELECT id FROM library_items")
operation=$(sqlite3 "$data/library.sqlite" "SELECT id FROM filing_operations")
proposal="{\"destinations\":[\"file://$work/A/\",\"file://$work/B/\"],\"retainSource\":false,\"compressionOptIn\":false,\"automationEligible\":false}"
expect "{\"completed\":true,\"status\":\"$reason\",\"item\":{\"id\":\"$id\",\"sourcePath\":\"$work/Eingang/scan 0042.pdf\",\"state\":\"completed\",\"reason\":\"$reason\",\"proposedName\":\"$name\",\"operationID\":\"$operation\",\"filingProposal\":$proposal,\"filingError\":null}}" "$out"
expect "$digest" "$(sha256sum "$work/A/$name" | cut -d' ' -f1)"
expect "$inode" "$(stat -c %i "$work/B/$name")"
[ ! -e "$work/Eingang/scan 0042.pdf" ]
expect "" "$(find "$TMPDIR" -maxdepth 1 -name 'vaderuzuze-filing-*')"

# The filed copy in the watched folder A is the program's own output.
out=$("$vzdev" scan --data "$data" --inbox "$work/Eingang" --inbox "$work/A" --until-settled)
expect 1 "$(grep -o '"sourcePath"' <<<"$out" | wc -l)"
cp "$work/A/$name" "$work/A/Kopie.pdf"
touch -d '-1 min' "$work/A/Kopie.pdf"
out=$("$vzdev" scan --data "$data" --inbox "$work/Eingang" --inbox "$work/A" --until-settled)
grep -q "\"sourcePath\":\"$work/A/Kopie.pdf\",\"state\":\"ready\"" <<<"$out"
expect 2 "$(grep -o '"sourcePath"' <<<"$out" | wc -l)"

# A name already taken: nothing is written, no operation is journalled.
cp "$work/Rechnung.pdf" "$work/Eingang/zweite.pdf"
touch -d '-1 min' "$work/Eingang/zweite.pdf"
"$vzdev" scan --data "$data" --inbox "$work/Eingang" --inbox "$work/A" --until-settled >/dev/null
out=$("$vzdev" file --data "$data" --source "$work/Eingang/zweite.pdf" --to "$work/B")
grep -q '^{"completed":false,"status":"Ablage nicht abgeschlossen: Zieldatei existiert bereits. Bitte Namen oder Zielordner ändern."' <<<"$out"
expect 1 "$(sqlite3 "$data/library.sqlite" "SELECT count(*) FROM filing_operations")"
[ -e "$work/Eingang/zweite.pdf" ]
status=0
"$vzdev" file --data "$data" --source "$work/Eingang/fehlt.pdf" 2>"$work/err" || status=$?
[ "$status" -ne 0 ] && grep -q "no item for" "$work/err"
"$vzdev" file --data "$data" 2>"$work/err" && exit 1
grep -q "usage: vzdev file --data" "$work/err"

# Automatic filing while watching: a stored profile with automation, an
# empty inbox, an invoice copied in a second after watching began.
auto=$work/auto
mkdir -p "$auto/Eingang" "$auto/Archiv"
"$vzdev" scan --data "$auto/Daten" --inbox "$auto/Eingang" >/dev/null
root=$("$vzdev" profile --data "$auto/Daten" --list | sed -E 's/.*"folders":\[\{"id":"([^"]+)".*/\1/')
printf '{"id":"6F1C3A52-8C1B-4D7E-9F3A-2B5D4E6F7A81","providerLabel":"Hetzner","contextLabel":"Firma","recipientMatch":"Muster AG","providerMatch":"Hetzner Online GmbH","contextRootIDs":["%s"],"namingOptions":["invoiceDate"],"approvedDestinations":[{"id":"1C2D3E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F","url":"file://%s/"}],"sourceRetentionMode":"retainSource","compressionOptIn":false,"automationEnabled":true}' \
  "$root" "$auto/Archiv" >"$auto/profil.json"
"$vzdev" profile --data "$auto/Daten" --save "$auto/profil.json" >/dev/null
pdf Auto "Hetzner Online GmbH - Industriestr. 25 - 91710 Gunzenhausen" "Rechnung" \
  "Rechnungsnummer: R0012345678" "Rechnungsdatum: 05.03.2024" "Rechnungsempfänger:" "Muster AG" \
  "Dedicated Server AX41, März 2024" "Gesamtbetrag 39,00 EUR"
"$vzdev" scan --data "$auto/Daten" --inbox "$auto/Eingang" --watch 8 >"$auto/out" &
watcher=$!
sleep 1
cp "$work/Auto.pdf" "$auto/Eingang/scan 0043.pdf"
wait "$watcher"
expect "$(sha256sum "$work/Auto.pdf" | cut -d' ' -f1)" "$(sha256sum "$auto/Archiv/$name" | cut -d' ' -f1)"
grep -q "\"state\":\"completed\",\"reason\":\"Automatisch abgelegt: $auto/Archiv/$name\"" "$auto/out"
