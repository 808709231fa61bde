#!/usr/bin/env bash
# vzdev pagecompare: one page line per page with its verdict; the same
# document and a qpdf rewrite are accepted, a changed word is rejected, a
# page the documents lack is unavailable. Numbers keep their point under
# the German locale the tests run in.
set -euo pipefail
vzdev=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vz-pagecompare-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

text_pdf="$(dirname "$0")/text_pdf.py"
python3 "$text_pdf" "$work/original.pdf" "Rechnung 4711" "Betrag 99,00 EUR"
python3 "$text_pdf" "$work/changed.pdf" "Rechnung 4711" "Betrag 98,00 EUR"
qpdf --object-streams=generate "$work/original.pdf" "$work/rewritten.pdf"

expect() {
  if [ "$1" != "$2" ]; then
    printf 'expected:\n%s\ngot:\n%s\n' "$2" "$1" >&2
    exit 1
  fi
}

same=$("$vzdev" pagecompare "$work/original.pdf" "$work/original.pdf")
expect "$same" "page 1 text=1.0 luminance=1.0 edge=1.0 color=1.0: accepted
page 2 text=1.0 luminance=1.0 edge=1.0 color=1.0: accepted"

rewritten=$("$vzdev" pagecompare "$work/original.pdf" "$work/rewritten.pdf" --mode maximumQuality --class scan)
expect "$rewritten" "$same"

changed=$("$vzdev" pagecompare "$work/original.pdf" "$work/changed.pdf" --pages 2,3)
case "$changed" in
  "page 2 text=0.9375 luminance="*": rejected
page 3 unavailable: unavailable") ;;
  *) echo "unexpected: $changed" >&2; exit 1 ;;
esac

for bad in "--mode fast" "--class photo" "--pages 0" "--pages 1,x" "--pages"; do
  # shellcheck disable=SC2086
  if "$vzdev" pagecompare "$work/original.pdf" "$work/original.pdf" $bad >/dev/null 2>&1; then
    echo "accepted bad arguments: $bad" >&2; exit 1
  fi
done
if "$vzdev" pagecompare "$work/original.pdf" "$work/missing.pdf" >/dev/null 2>&1; then
  echo "accepted a missing candidate" >&2; exit 1
fi
echo ok
