#!/usr/bin/env bash
# vzdev compare: a qpdf rewrite keeps the structure, a rotated page and
# bytes that are no PDF do not; a wrong argument count fails.
set -euo pipefail
vzdev=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vz-compare-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work/doc.pdf" "$work/rotated.pdf" <<'PY'
import sys
def write(path, rotate):
    content = b"BT /F1 12 Tf 72 720 Td (Rechnung 4711) Tj ET"
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
               b"/Resources << /Font << /F1 5 0 R >> >>" + rotate + b" >>",
               b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    out = bytearray(b"%PDF-1.7\n"); offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out)); out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    table = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1) + b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, table)
    open(path, "wb").write(out)
write(sys.argv[1], b"")
write(sys.argv[2], b" /Rotate 90")
PY
qpdf --object-streams=generate "$work/doc.pdf" "$work/rewrite.pdf"
printf 'kein PDF\n' >"$work/text.pdf"

[ "$("$vzdev" compare "$work/doc.pdf" "$work/rewrite.pdf")" = '{"rejection": null}' ]
[ "$("$vzdev" compare "$work/doc.pdf" "$work/rotated.pdf")" = '{"rejection": "rotation"}' ]
[ "$("$vzdev" compare "$work/doc.pdf" "$work/text.pdf")" = '{"rejection": "invalidPDF"}' ]
[ "$("$vzdev" compare "$work/missing.pdf" "$work/doc.pdf")" = '{"rejection": "invalidPDF"}' ]
if "$vzdev" compare "$work/doc.pdf" >/dev/null 2>&1; then
  echo "compare with one file should fail" >&2
  exit 1
fi
echo ok
