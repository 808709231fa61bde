#!/usr/bin/env bash
# A confirmed profile at work, as a user meets it: vzdev scan watches an
# inbox folder, vzdev profile stores a profile for it, and a new invoice
# becomes a ready item named and proposed by the profile; the same invoice
# with its recipient outside the recipient block stays in review.
set -euo pipefail
vzdev=$1
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

invoice() { # name, recipient before the label ("" or the text), recipient after it
  pdf "$1" "Hetzner Online GmbH - Industriestr. 25 - 91710 Gunzenhausen" "$2" "Rechnung" \
    "Rechnungsnummer: R0012345678" "Rechnungsdatum: 05.03.2024" "Rechnungsempfänger:" "$3" \
    "Dedicated Server AX41, März 2024" "Gesamtbetrag 39,00 EUR"
}

# Watches the folder (empty, so nothing is taken as present at its first
# scan), stores the profile for it and prints the scanned items of a run
# with the invoice in the folder.
run() { # name of the case, then the invoice's recipient lines
  local data=$work/$1/Daten inbox=$work/$1/Eingang archive=$work/$1/Archiv
  mkdir -p "$inbox" "$archive"
  "$vzdev" scan --data "$data" --inbox "$inbox" >/dev/null
  local root
  root=$("$vzdev" profile --data "$data" --list | sed -E 's/.*"folders":\[\{"id":"([^"]+)".*/\1/')
  printf '{"id":"%s","providerLabel":"Hetzner","contextLabel":"Firma","recipientMatch":"Muster AG","providerMatch":"Hetzner Online GmbH","contextRootIDs":["%s"],"namingOptions":["invoiceDate"],"approvedDestinations":[{"id":"1C2D3E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F","url":"file://%s/"}],"sourceRetentionMode":"retainSource","compressionOptIn":false,"automationEnabled":true}' \
    "$profile" "$root" "$archive" >"$work/$1/profil.json"
  "$vzdev" profile --data "$data" --save "$work/$1/profil.json" >/dev/null
  invoice "$1" "$2" "$3"
  mv "$work/$1.pdf" "$inbox/scan 0042.pdf"
  touch -d '-1 min' "$inbox/scan 0042.pdf"
  "$vzdev" scan --data "$data" --inbox "$inbox" --until-settled | sed -E 's/.*"items":\[(.*)\]\}$/\1/'
}

profile=6F1C3A52-8C1B-4D7E-9F3A-2B5D4E6F7A81
intake="Rechnungsdatum: 2024-03-05 · Aussteller: Hetzner · Vor Übernahme prüfen"

out=$(run ready "" "Muster AG")
digest=$(sha256sum "$work/ready/Eingang/scan 0042.pdf" | cut -d' ' -f1)
expect "{\"sourcePath\":\"$work/ready/Eingang/scan 0042.pdf\",\"state\":\"ready\",\"reason\":\"$intake · Profil: Hetzner / Firma\",\"proposedName\":\"2024-03-05 - Hetzner.pdf\",\"fingerprint\":\"$digest\",\"filingProposal\":{\"destinations\":[\"file://$work/ready/Archiv/\"],\"retainSource\":true,\"compressionOptIn\":false,\"profileID\":\"$profile\",\"providerLabel\":\"Hetzner\",\"contextLabel\":\"Firma\",\"automationEligible\":true},\"destinationDirectory\":\"file://$work/ready/Archiv/\"}" "$out"

out=$(run elsewhere "Muster AG" "Abteilung Einkauf")
digest=$(sha256sum "$work/elsewhere/Eingang/scan 0042.pdf" | cut -d' ' -f1)
expect "{\"sourcePath\":\"$work/elsewhere/Eingang/scan 0042.pdf\",\"state\":\"review\",\"reason\":\"$intake · Rechnungsempfänger passt nicht eindeutig zum Profil\",\"proposedName\":\"2024-03-05 - Hetzner.pdf\",\"fingerprint\":\"$digest\",\"filingProposal\":null,\"destinationDirectory\":null}" "$out"
