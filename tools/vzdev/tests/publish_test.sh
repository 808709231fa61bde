#!/usr/bin/env bash
# vzdev publish: a snapshot proves and hashes the source; copy publishes a
# file and refuses an existing destination without touching it; gs runs one
# Ghostscript candidate on the snapshot and publishes it. No run folder is
# left in the root afterwards.
set -euo pipefail
vzdev=$1
source "$(dirname "$0")/lib.sh"
export XDG_CACHE_HOME="$work/cache"
mkdir -m 700 "$XDG_CACHE_HOME"
hetzner_invoice invoice
digest=$(sha256sum "$work/invoice.pdf" | cut -d' ' -f1)

snapshot=$("$vzdev" publish snapshot "$work/invoice.pdf")
expect "\"$digest\"" "$(jq '.source.contentDigest' <<<"$snapshot")"
expect "$(stat -c %s "$work/invoice.pdf")" "$(jq '.source.size' <<<"$snapshot")"

mkdir "$work/Ablage"
published=$("$vzdev" publish copy "$work/invoice.pdf" "$work/Ablage/Rechnung.pdf")
expect "\"$digest\"" "$(jq '.published.contentDigest' <<<"$published")"
expect "$digest" "$(sha256sum "$work/Ablage/Rechnung.pdf" | cut -d' ' -f1)"
expect "$(stat -c %i "$work/Ablage/Rechnung.pdf")" "$(jq '.published.inode' <<<"$published")"

echo "schon da" >"$work/Ablage/taken.pdf"
status=0
"$vzdev" publish copy "$work/invoice.pdf" "$work/Ablage/taken.pdf" 2>"$work/error" || status=$?
expect 1 "$status"
expect "vzdev: Compressed PDF could not be created." "$(cat "$work/error")"
expect "schon da" "$(cat "$work/Ablage/taken.pdf")"

result=$("$vzdev" publish gs "$work/invoice.pdf" "$work/Ablage/klein.pdf" -- -q -dNOPAUSE -dBATCH -dSAFER \
  -sDEVICE=pdfwrite -dCompatibilityLevel=1.5)
expect "\"$digest\"" "$(jq '.source.contentDigest' <<<"$result")"
expect "\"$(sha256sum "$work/Ablage/klein.pdf" | cut -d' ' -f1)\"" "$(jq '.published.contentDigest' <<<"$result")"
qpdf --check "$work/Ablage/klein.pdf" >/dev/null
expect "$digest" "$(sha256sum "$work/invoice.pdf" | cut -d' ' -f1)"

root="$XDG_CACHE_HOME/Vaderuzuze/TemporaryItems/Vaderuzuze-PDFCompression-v1"
expect "" "$(find "$root" -mindepth 1 -maxdepth 1 -name '.duzad-pdf-*')"
