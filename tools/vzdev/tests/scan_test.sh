#!/usr/bin/env bash
# vzdev scan over a real inbox folder: a first pass sees a new invoice and
# leaves it settling; --until-settled takes it in; a second run finds its
# folder again instead of adding it twice.
set -euo pipefail
vzdev=$1
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

mkdir "$work/Eingang"
hetzner_invoice Rechnung
mv "$work/Rechnung.pdf" "$work/Eingang/Rechnung.pdf"
touch -d '-1 min' "$work/Eingang/Rechnung.pdf"

# The first pass records the file present at the folder's first scan and
# lets it settle.
out=$("$vzdev" scan --data "$work/Daten" --inbox "$work/Eingang")
expect "{\"status\":\"0 zu prüfen · 1 warten · Änderungen nur nach Freigabe oder aktivem Profil\",\"folderNotes\":{\"$work/Eingang\":\"1 PDFs\"},\"items\":[{\"sourcePath\":\"$work/Eingang/Rechnung.pdf\",\"state\":\"waiting\",\"reason\":\"Wartet auf vollständige, unveränderte Datei\",\"proposedName\":\"Rechnung.pdf\",\"fingerprint\":null,\"filingProposal\":null,\"destinationDirectory\":null}]}" "$out"

digest=$(sha256sum "$work/Eingang/Rechnung.pdf" | cut -d' ' -f1)
out=$("$vzdev" scan --data "$work/Daten" --inbox "$work/Eingang" --until-settled)
expect "{\"status\":\"1 zu prüfen · 0 warten · Änderungen nur nach Freigabe oder aktivem Profil\",\"folderNotes\":{\"$work/Eingang\":\"1 PDFs\"},\"items\":[{\"sourcePath\":\"$work/Eingang/Rechnung.pdf\",\"state\":\"ready\",\"reason\":\"Rechnungsdatum: 2024-03-05 · Aussteller: Hetzner · Vor Übernahme prüfen\",\"proposedName\":\"2024-03-05 - Hetzner.pdf\",\"fingerprint\":\"$digest\",\"filingProposal\":null,\"destinationDirectory\":null}]}" "$out"
expect 1 "$(sqlite3 "$work/Daten/library.sqlite" "SELECT count(*) FROM library_roots")"

status=0
"$vzdev" scan --data "$work/Daten" 2>"$work/err" || status=$?
[ "$status" -ne 0 ] && grep -q "vzdev: usage: vzdev scan" "$work/err"
status=0
VZDEV_SCAN_KILL_AT=irgendwo "$vzdev" scan --data "$work/Daten" --inbox "$work/Eingang" 2>"$work/err" || status=$?
[ "$status" -ne 0 ] && grep -q "VZDEV_SCAN_KILL_AT" "$work/err"

# A PDF whose name is no UTF-8 beside a normal invoice: the invoice becomes
# an item, the folder reads as partly unreadable and names the other file,
# whose bytes stay as they were.
mkdir "$work/Post"
hetzner_invoice Normal
mv "$work/Normal.pdf" "$work/Post/Normal.pdf"
hetzner_invoice Maerz
mv "$work/Maerz.pdf" "$work/Post/Rechnung_M$(printf '\xe4')rz.pdf"
touch -d '-1 min' "$work/Post/"*.pdf
before=$(cat "$work/Post/Rechnung_M$(printf '\xe4')rz.pdf" | sha256sum)
out=$("$vzdev" scan --data "$work/Daten2" --inbox "$work/Post" --until-settled)
grep -q "\"folderNotes\":{\"$work/Post\":\"1 PDFs · teilweise nicht lesbar · 1 Hinweise: Die Datei „Rechnung_M�rz.pdf“ konnte nicht geöffnet werden, da der Dateiname ungültig ist.\"}" <<<"$out" || { echo "$out" >&2; exit 1; }
grep -q "\"sourcePath\":\"$work/Post/Normal.pdf\",\"state\":\"ready\"" <<<"$out" || { echo "$out" >&2; exit 1; }
[ "$(grep -o '"sourcePath"' <<<"$out" | wc -l)" -eq 1 ] || { echo "$out" >&2; exit 1; }
expect "$before" "$(cat "$work/Post/Rechnung_M$(printf '\xe4')rz.pdf" | sha256sum)"

# Odd clocks and sizes: an invoice dated a day ahead (a wrong clock) is
# taken in by the settle follow-up like any other, so --until-settled ends;
# a 64 GiB file named .pdf (sparse: it takes no disk) is refused by its size
# without being hashed, and holds up neither invoice.
mkdir "$work/Seltsam"
hetzner_invoice Zukunft
mv "$work/Zukunft.pdf" "$work/Seltsam/Zukunft.pdf"
touch -d '+1 day' "$work/Seltsam/Zukunft.pdf"
hetzner_invoice Heute
mv "$work/Heute.pdf" "$work/Seltsam/Heute.pdf"
touch -d '-1 min' "$work/Seltsam/Heute.pdf"
truncate -s 64G "$work/Seltsam/Riesig.pdf"
touch -d '-1 min' "$work/Seltsam/Riesig.pdf"
out=$(timeout -k 2 10 "$vzdev" scan --data "$work/Daten3" --inbox "$work/Seltsam" --until-settled) ||
  { echo "scan did not end within 10 s" >&2; exit 1; }
for name in Heute Zukunft; do
  grep -q "\"sourcePath\":\"$work/Seltsam/$name.pdf\",\"state\":\"ready\"" <<<"$out" || { echo "$out" >&2; exit 1; }
done
grep -q "\"sourcePath\":\"$work/Seltsam/Riesig.pdf\",\"state\":\"waiting\",\"reason\":\"Nicht gelesen: Datei zu groß: 64,0 GiB (gelesen werden Dateien bis 2,0 GiB)\",\"proposedName\":\"Riesig.pdf\",\"fingerprint\":null" <<<"$out" ||
  { echo "$out" >&2; exit 1; }
