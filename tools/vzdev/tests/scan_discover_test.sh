#!/usr/bin/env bash
# vzdev scan --discover as a user meets it: an invoice archive in the home
# folder's Documents gives a new GitHub invoice its year folder, in review
# and with the original kept; a copy of the invoice already there gives no
# folder but says where the copy lies. Without --discover nothing is
# searched.
set -euo pipefail
vzdev=$1
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

home=$work/Home
year=$home/Documents/Rechnungen/GitHub/2024
mkdir -p "$year"
pdf earlier "Invoice" "Rechnungsdatum: 10.01.2024" "GitHub Copilot Business, monthly seat"
mv "$work/earlier.pdf" "$year/2024-01-10 - GitHub - Copilot.pdf"

# Scans the case's empty inbox folder once (so that the invoice is new,
# not present from the start), then with the invoice until it settled, and
# prints the invoice's item.
run() { # name of the case, then options of the second scan
  local data=$work/$1/Daten inbox=$work/$1/Eingang
  shift
  mkdir -p "$inbox"
  HOME=$home "$vzdev" scan --data "$data" --inbox "$inbox" >/dev/null
  cp "$work/invoice.pdf" "$inbox/scan 0042.pdf"
  touch -d '-1 min' "$inbox/scan 0042.pdf"
  HOME=$home "$vzdev" scan --data "$data" --inbox "$inbox" --until-settled "$@" |
    sed -E 's/.*"items":\[(.*)\]\}$/\1/'
}

pdf invoice "Invoice" "Rechnungsdatum: 05.03.2024" "GitHub Copilot Business, monthly seat" \
  "GitHub, Inc., 88 Colin P Kelly Jr Street, San Francisco"
digest=$(sha256sum "$work/invoice.pdf" | cut -d' ' -f1)
intake="Rechnungsdatum: 2024-03-05 · Aussteller: GitHub · Vor Übernahme prüfen"
item() { # name of the case, state, reason, proposal, destination
  printf '{"sourcePath":"%s","state":"%s","reason":"%s","proposedName":"2024-03-05 - GitHub - Copilot.pdf","fingerprint":"%s","filingProposal":%s,"destinationDirectory":%s}' \
    "$work/$1/Eingang/scan 0042.pdf" "$2" "$3" "$digest" "$4" "$5"
}

expect "$(item found review "$intake · Lokaler Ablagevorschlag aus einer ähnlichen Rechnung. Stichprobe: 1 von 1 passenden Dateien geprüft; keine vollständige Duplikatprüfung. Freigabe bleibt erforderlich." \
  "{\"destinations\":[\"file://$year/\"],\"retainSource\":true,\"compressionOptIn\":false,\"automationEligible\":false}" \
  "\"file://$year/\"")" "$(run found --discover)"

expect "$(item searchless ready "$intake" null null)" "$(run searchless)"

cp "$work/invoice.pdf" "$year/2024-03-05 - GitHub - Copilot.pdf"
expect "$(item copy review "$intake · Byte-identische Datei bereits im lokalen Archiv gefunden. 2024-03-05 - GitHub - Copilot.pdf" null null)" \
  "$(run copy --discover)"
