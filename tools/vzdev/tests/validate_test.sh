#!/usr/bin/env bash
# vzdev validate: the engine's candidate validation over real files. A qpdf
# rewrite wins with its page lines; a changed word fails screening, and the
# same candidate given twice is answered by the cache the second time. The
# digest equals sha256sum, and the copy is exact and never overwrites.
set -euo pipefail
vzdev=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vz-validate-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import sys
def write_pdf(path, page_texts):
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None,
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for text in page_texts:
        content = b"BT /F1 14 Tf 72 760 Td (%s) Tj ET" % text.encode()
        objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                       b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % len(objects))
        kids.append(b"%d 0 R" % len(objects))
    objects[1] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % len(kids)
    out = bytearray(b"%PDF-1.7\n"); offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out)); out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    table = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets: out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, table)
    open(path, "wb").write(out)
write_pdf(sys.argv[1] + "/original.pdf", ["Rechnung 4711", "Betrag 99,00 EUR"])
write_pdf(sys.argv[1] + "/changed.pdf", ["Rechnung 4711", "Betrag 98,00 EUR"])
PY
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
