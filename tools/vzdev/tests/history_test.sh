#!/usr/bin/env bash
# vzdev history over a library in which vzdev file filed an invoice with a
# copy and a move: the filing record with its two steps, and its undo
# through the coordinator, which puts the document back.
set -euo pipefail
vzdev=$1
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

mkdir -p "$work/Eingang" "$work/A" "$work/B"
data=$work/Daten
name="2024-03-05 - Hetzner.pdf"
"$vzdev" scan --data "$data" --inbox "$work/Eingang" --allow-mutations >/dev/null
hetzner_invoice Rechnung
cp "$work/Rechnung.pdf" "$work/Eingang/scan.pdf"
touch -d '-1 min' "$work/Eingang/scan.pdf"
"$vzdev" scan --data "$data" --inbox "$work/Eingang" --until-settled >/dev/null
digest=$(sha256sum "$work/Eingang/scan.pdf" | cut -d' ' -f1)
inode=$(stat -c %i "$work/Eingang/scan.pdf")
"$vzdev" file --data "$data" --source "$work/Eingang/scan.pdf" --to "$work/A" --to "$work/B" | grep -q '"completed":true'
id=$(sqlite3 "$data/library.sqlite" "SELECT id FROM filing_operations")

out=$("$vzdev" history --data "$data")
steps="\"steps\":\\[\\{\"ordinal\":0,\"kindLabel\":\"Arbeitskopie\",\"state\":\"completed\",\"sourcePath\":\"$work/Eingang/scan.pdf\",\"destinationPath\":\"$work/A/$name\",\"failure\":null\\},\\{\"ordinal\":1,\"kindLabel\":\"Original verschieben\",\"state\":\"completed\",\"sourcePath\":\"$work/Eingang/scan.pdf\",\"destinationPath\":\"$work/B/$name\",\"failure\":null\\}\\]"
[[ "$out" =~ ^\{\"records\":\[\{\"id\":\"$id\",\"kind\":\"filing\",\"state\":\"completed\",\"sourcePath\":\"$work/Eingang/scan.pdf\",.*$steps\}\]\}$ ]] ||
  { echo "unexpected: $out" >&2; exit 1; }

out=$("$vzdev" history --data "$data" --undo "$id")
grep -q '^{"status":"Ablage rückgängig gemacht.","records":\[{"id":"'"$id"'","kind":"filing","state":"undone"' <<<"$out"
expect "$digest" "$(sha256sum "$work/Eingang/scan.pdf" | cut -d' ' -f1)"
expect "$inode" "$(stat -c %i "$work/Eingang/scan.pdf")"
[ ! -e "$work/A/$name" ] && [ ! -e "$work/B/$name" ]
expect "review|Ablage rückgängig gemacht · erneut prüfen" \
  "$(sqlite3 "$data/library.sqlite" "SELECT state, json_extract(payload, '$.reason') FROM library_items")"

out=$("$vzdev" history --data "$data" --discard "$id")
grep -q '^{"status":"Vorgang verworfen. Die PDF kann erneut geprüft werden; Dateien unverändert."' <<<"$out"
"$vzdev" history --data "$data" --undo kein-id 2>"$work/err" && exit 1
grep -q "usage: vzdev history" "$work/err"
