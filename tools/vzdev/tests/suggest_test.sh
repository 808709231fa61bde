#!/usr/bin/env bash
# vzdev suggest on invoices made by Ghostscript: the proposal with the facts
# behind it as JSON, and errors on stderr with a non-zero exit.
set -euo pipefail
vzdev=$1
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

pdf invoice "Invoice" "Rechnungsdatum: 05.03.2024" "GitHub Copilot Business, monthly seat" \
  "GitHub, Inc., 88 Colin P Kelly Jr Street, San Francisco"
expect '{"name":"2024-03-05 - GitHub - Copilot.pdf","reason":"Rechnungsdatum: 2024-03-05 · Aussteller: GitHub · Vor Übernahme prüfen","needsReview":false,"allowsDestination":true,"issuer":{"key":"github","label":"GitHub","note":null},"labelledDates":["2024-03-05"],"layoutDates":[],"creditIndicator":null,"usedOCR":false,"complete":true}' \
  "$("$vzdev" suggest "$work/invoice.pdf")"

pdf credit "Gutschrift Nr. 17" "Rechnungsdatum: 05.03.2024" "Hetzner Online GmbH, Industriestr. 25, 91710 Gunzenhausen"
expect '{"name":"credit.pdf","reason":"Gutschrift, Erstattung oder Storno erkannt („Gutschrift“): kein automatischer Namens- oder Ablagevorschlag. Bitte manuell prüfen.","needsReview":true,"allowsDestination":false,"issuer":{"key":"hetzner","label":"Hetzner","note":null},"labelledDates":["2024-03-05"],"layoutDates":[],"creditIndicator":"Gutschrift","usedOCR":false,"complete":true}' \
  "$("$vzdev" suggest "$work/credit.pdf" --ocr-pages 0)"

printf 'kein PDF\n' >"$work/notes.pdf"
for arguments in "$work/notes.pdf" "$work/invoice.pdf --ocr-pages zwei" ""; do
  status=0
  # shellcheck disable=SC2086
  "$vzdev" suggest $arguments >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -ne 0 ] || { echo "no failure for: $arguments" >&2; exit 1; }
  [ ! -s "$work/out" ] && grep -q "vzdev: " "$work/err"
done
