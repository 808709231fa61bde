#!/usr/bin/env bash
# Every subcommand takes paths relative to the working folder as the shell
# means them. A bare "x.pdf" once became a file URL whose folder was "/", so
# that the filing engine staged its hidden copy in the root folder.
set -euo pipefail
vzdev=$1
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

root_before=$(ls -a /)
hetzner_invoice x
digest=$(sha256sum "$work/x.pdf" | cut -c1-64)
cd "$work"

expect "{\"sha256\":\"$digest\",\"byteCount\":$(stat -c %s x.pdf)}" "$("$vzdev" hash x.pdf)"
"$vzdev" text x.pdf | grep -q 'Rechnungsdatum: 05.03.2024'
"$vzdev" suggest ./x.pdf | grep -q '"name":"2024-03-05 - Hetzner.pdf"'

cp x.pdf y.pdf
"$vzdev" file --copy out.pdf --copy kopien/../z.pdf --move verschoben.pdf y.pdf >/dev/null
for file in out.pdf z.pdf verschoben.pdf; do
  expect "$digest" "$(sha256sum "$file" | cut -c1-64)"
done
[ ! -e y.pdf ] || { echo "the document was not moved" >&2; exit 1; }
if ls -a | grep -q '\.filing-'; then echo "a sibling was left" >&2; exit 1; fi

"$vzdev" library save-items Daten.sqlite 1 | grep -q '^{"saved":1,'
expect 1 "$(sqlite3 Daten.sqlite "SELECT count(*) FROM library_items")"

if [ -x "$(dirname "$vzdev")/vzdev-scan" ]; then
  mkdir Eingang
  mv x.pdf Eingang/
  "$vzdev" scan --data Daten --inbox Eingang/ | grep -q "\"folderNotes\":{\"$work/Eingang\":\"1 PDFs\"}"
  [ -e Daten/library.sqlite ]
fi

expect "$root_before" "$(ls -a /)"
