#!/usr/bin/env bash
# vzdev pagecompare: one page line per page with its verdict; the same
# document and a qpdf rewrite are accepted, a changed word is rejected, a
# page the documents lack is unavailable. Numbers keep their point under
# the German locale the tests run in.
set -euo pipefail
vzdev=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vz-pagecompare-test.XXXXXX")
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
