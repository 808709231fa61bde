#!/usr/bin/env bash
# vzdev scan --watch over a real inbox folder: watching starts on an empty
# folder, an invoice copied in a second later is noticed, settles and is
# taken in before the watch ends.
set -euo pipefail
vzdev=$1
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

mkdir "$work/Eingang"
hetzner_invoice Rechnung

"$vzdev" scan --data "$work/Daten" --inbox "$work/Eingang" --watch 6 >"$work/out" &
watcher=$!
sleep 1
cp "$work/Rechnung.pdf" "$work/Eingang/Rechnung.pdf"
wait "$watcher"

digest=$(sha256sum "$work/Eingang/Rechnung.pdf" | cut -d' ' -f1)
expect "{\"status\":\"1 zu prüfen · 0 warten · Änderungen nur nach Freigabe oder aktivem Profil\",\"folderNotes\":{\"$work/Eingang\":\"1 PDFs\"},\"items\":[{\"sourcePath\":\"$work/Eingang/Rechnung.pdf\",\"state\":\"ready\",\"reason\":\"Rechnungsdatum: 2024-03-05 · Aussteller: Hetzner · Vor Übernahme prüfen\",\"proposedName\":\"2024-03-05 - Hetzner.pdf\",\"fingerprint\":\"$digest\",\"filingProposal\":null,\"destinationDirectory\":null}]}" "$(cat "$work/out")"

for arguments in "--watch 0" "--watch x" "--watch 5 --until-settled"; do
  status=0
  # shellcheck disable=SC2086
  "$vzdev" scan --data "$work/Daten" --inbox "$work/Eingang" $arguments 2>"$work/err" || status=$?
  [ "$status" -ne 0 ] && grep -q "vzdev: usage: vzdev scan" "$work/err"
done
