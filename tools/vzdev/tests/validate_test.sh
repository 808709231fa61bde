#!/usr/bin/env bash
# vzdev validate: the engine's candidate validation over real files. A qpdf
# rewrite wins with its page lines; a changed word fails screening, and the
# same candidate given twice is answered by the cache the second time. The
# digest equals sha256sum, and the copy is exact and never overwrites.
set -euo pipefail
vzdev=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vz-validate-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

text_pdf="$(dirname "$0")/text_pdf.py"
python3 "$text_pdf" "$work/original.pdf" "Rechnung 4711" "Betrag 99,00 EUR"
python3 "$text_pdf" "$work/changed.pdf" "Rechnung 4711" "Betrag 98,00 EUR"
qpdf --object-streams=generate "$work/original.pdf" "$work/rewritten.pdf"

check() {  # JSON, python expression over `out`
  python3 -c 'import json,sys; out=json.loads(sys.argv[1]); assert eval(sys.argv[2]), out' "$1" "$2"
}

accepted="page %d text=1.0 luminance=1.0 edge=1.0 color=1.0"
won=$("$vzdev" validate "$work/original.pdf" "$work/rewritten.pdf" --mode maximumQuality)
check "$won" "out['winner'] == 'rewritten.pdf' and out['cacheHits'] == [] and out['diagnostics'] == ['rewritten.pdf: sampled $(printf "$accepted" 1)', 'rewritten.pdf: sampled $(printf "$accepted" 2)']"

lost=$("$vzdev" validate "$work/original.pdf" "$work/changed.pdf" "$work/changed.pdf")
check "$lost" "out['winner'] is None and out['cacheHits'] == [{'candidate': 'changed.pdf', 'stage': 'screen'}]"
check "$lost" "len(out['diagnostics']) == 3 and out['diagnostics'][1].startswith('changed.pdf: sampled page 2 text=0.9375 ') and out['diagnostics'][2] == 'changed.pdf: sampled quality validation failed'"

head -c 3000000 /dev/urandom > "$work/bytes"
digest=$("$vzdev" validate --digest "$work/bytes")
check "$digest" "out['sha256'] == '$(sha256sum "$work/bytes" | cut -c1-64)'"
"$vzdev" validate --copy "$work/bytes" "$work/copy" >/dev/null
cmp "$work/bytes" "$work/copy"
if "$vzdev" validate --copy "$work/original.pdf" "$work/copy" >/dev/null 2>&1; then
  echo "overwrote an existing file" >&2; exit 1
fi
cmp "$work/bytes" "$work/copy"

for bad in "--mode fast" "--class photo" "--mode"; do
  # shellcheck disable=SC2086
  if "$vzdev" validate "$work/original.pdf" "$work/rewritten.pdf" $bad >/dev/null 2>&1; then
    echo "accepted bad arguments: $bad" >&2; exit 1
  fi
done
if "$vzdev" validate "$work/original.pdf" >/dev/null 2>&1; then echo "accepted no candidate" >&2; exit 1; fi
if "$vzdev" validate "$work/original.pdf" "$work/missing.pdf" >/dev/null 2>&1; then
  echo "accepted a missing candidate" >&2; exit 1
fi
echo ok
