#!/usr/bin/env bash
# vzdev analyze against the fake agent, as a user meets the AI analysis: a
# consenting inbox folder with one invoice, an answer quoted from its text
# stored as the item's proposal with one reserved call; the next request
# reuses the cache without a new agent process; a run killed between the
# cache entry and the item is a cache hit the next time. The invoice's
# bytes and inode never change.
set -euo pipefail
vzdev=$1
fake=$2
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

home=$work/home
mkdir -p "$home/.codex" "$work/Eingang"
answer='{"documentType":"invoice","issuer":{"value":"GitHub","evidence":"GitHub, Inc."},"invoiceDate":{"value":"2024-03-05","evidence":"Rechnungsdatum: 05.03.2024"},"invoiceNumber":{"value":"","evidence":""},"currency":{"value":"","evidence":""},"grossAmount":{"value":"","evidence":""},"targetID":null,"confidence":0.9,"requiresReview":false}'
printf '{"config":{"mcp_servers":{}},"answer":%s}' "$(printf '%s' "$answer" | sed 's/\\/\\\\/g; s/"/\\"/g; s/^/"/; s/$/"/')" \
  >"$home/.codex/fake-scenario.json"
pin=$(sha256sum "$fake" | cut -c1-64)
sandbox=()
bwrap --dev-bind / / --cap-drop ALL true 2>/dev/null || sandbox=(--no-sandbox)
agent=(--agent "$fake" --pin "$pin" --home "$home" "${sandbox[@]}")
export HOME=$home

pdf invoice "Invoice" "Rechnungsdatum: 05.03.2024" "GitHub Copilot Business, monthly seat" \
  "GitHub, Inc., 88 Colin P Kelly Jr Street, San Francisco"
mv "$work/invoice.pdf" "$work/Eingang/scan 0042.pdf"
touch -d '-1 min' "$work/Eingang/scan 0042.pdf"
source_pdf="$work/Eingang/scan 0042.pdf"
before="$(sha256sum "$source_pdf" | cut -c1-64) $(stat -c %i "$source_pdf")"
# Scanned empty once, so that the invoice is taken in as new.
mv "$source_pdf" "$work/scan.pdf"
"$vzdev" scan --data "$work/Daten" --inbox "$work/Eingang" --consent >/dev/null
mv "$work/scan.pdf" "$source_pdf"
"$vzdev" scan --data "$work/Daten" --inbox "$work/Eingang" --until-settled >/dev/null
agents() { ls "$home/.fake-codex" 2>/dev/null | wc -l; }

out=$("$vzdev" analyze --data "$work/Daten" --source "$source_pdf" "${agent[@]}")
grep -q '"status":"KI-Vorschlag gespeichert. Dateien unverändert."' <<<"$out" || { echo "unexpected: $out" >&2; exit 1; }
grep -q '"proposedName":"2024-03-05 - GitHub.pdf"' <<<"$out" || { echo "unexpected: $out" >&2; exit 1; }
grep -q '"reason":"KI-Vorschlag · GitHub, Inc. · Rechnungsdatum: 05.03.2024 · vor Ablage prüfen"' <<<"$out" ||
  { echo "unexpected: $out" >&2; exit 1; }
grep -q '"state":"review"' <<<"$out" || { echo "unexpected: $out" >&2; exit 1; }
db="$work/Daten/library.sqlite"
day=$(date +%F)
expect 1 "$(sqlite3 "$db" "SELECT count(*) FROM analysis_cache_entries")"
attempts=$(sqlite3 "$db" "SELECT value FROM document_library_metadata WHERE key = 'analysis-attempts-v1:$day'")
expect 1 "$attempts"
expect reserved "$(sqlite3 "$db" "SELECT value FROM document_library_metadata WHERE key LIKE 'analysis-request-v1:%'")"
started=$(agents)

out=$("$vzdev" analyze --data "$work/Daten" --source "$source_pdf" "${agent[@]}")
grep -q '"status":"Gespeicherte Analyse wiederverwendet. Kein Modellaufruf."' <<<"$out" ||
  { echo "unexpected: $out" >&2; exit 1; }
expect "$started" "$(agents)"
expect 1 "$(sqlite3 "$db" "SELECT value FROM document_library_metadata WHERE key = 'analysis-attempts-v1:$day'")"
expect "$before" "$(sha256sum "$source_pdf" | cut -c1-64) $(stat -c %i "$source_pdf")"

# Killed between the cache entry and the item: the next request is a hit.
mkdir -p "$work/Zwei"
cp "$source_pdf" "$work/zwei.pdf"
"$vzdev" scan --data "$work/Daten2" --inbox "$work/Zwei" --consent >/dev/null
mv "$work/zwei.pdf" "$work/Zwei/scan.pdf"
touch -d '-1 min' "$work/Zwei/scan.pdf"
"$vzdev" scan --data "$work/Daten2" --inbox "$work/Zwei" --until-settled >/dev/null
status=0
VZDEV_ANALYZE_KILL_AT=stored "$vzdev" analyze --data "$work/Daten2" --source "$work/Zwei/scan.pdf" "${agent[@]}" \
  >/dev/null 2>&1 || status=$?
expect 137 "$status"
expect 1 "$(sqlite3 "$work/Daten2/library.sqlite" "SELECT count(*) FROM analysis_cache_entries")"
expect 0 "$(sqlite3 "$work/Daten2/library.sqlite" \
  "SELECT count(*) FROM library_items WHERE json_extract(CAST(payload AS TEXT), '$.analysisCacheKey') IS NOT NULL")"
started=$(agents)
out=$("$vzdev" analyze --data "$work/Daten2" --source "$work/Zwei/scan.pdf" "${agent[@]}")
grep -q '"status":"Gespeicherte Analyse wiederverwendet. Kein Modellaufruf."' <<<"$out" ||
  { echo "unexpected: $out" >&2; exit 1; }
expect "$started" "$(agents)"
