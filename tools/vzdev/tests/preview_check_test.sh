#!/usr/bin/env bash
# vzdev preview-check: the page count and the largest page's decoded bytes
# of a gs-made PDF, and the name of the limit a hostile or unusable file hits.
set -euo pipefail
vzdev=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vz-preview-check-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

printf '%s\n' '/Helvetica findfont 12 scalefont setfont' \
    '72 720 moveto (Rechnung 2024-0815) show showpage' '72 720 moveto (Seite 2) show showpage' >"$work/pages.ps"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o "$work/pages.pdf" "$work/pages.ps"
python3 - "$work" <<'PY'
import sys
def write_pdf(path, content):
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
               b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"]
    out = bytearray(b"%PDF-1.7\n"); offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out)); out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    table = len(out)
    out += b"xref\n0 5\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % table
    open(path, "wb").write(out)
write_pdf(sys.argv[1] + "/inline.pdf", b"q BI /W 1 /H 1 /BPC 8 /CS /G ID \x01 EI Q")
write_pdf(sys.argv[1] + "/plain.pdf", b"0 0 m 10 10 l S")
PY

result=$("$vzdev" preview-check "$work/pages.pdf")
echo "$result" | grep -q '^{"pageCount":2,"decodedResourceBytes":[1-9][0-9]*}$'
[ "$("$vzdev" preview-check "$work/plain.pdf")" = '{"pageCount":1,"decodedResourceBytes":15}' ]
[ "$("$vzdev" preview-check "$work/plain.pdf" --budget 14)" = '{"error":"decodedResourceLimit"}' ]
[ "$("$vzdev" preview-check "$work/plain.pdf" --budget -1)" = '{"error":"decodedResourceLimit"}' ]
[ "$("$vzdev" preview-check "$work/plain.pdf" --page 1)" = '{"error":"invalidPDF"}' ]
[ "$("$vzdev" preview-check "$work/inline.pdf")" = '{"error":"decodedResourceLimit"}' ]
[ "$("$vzdev" preview-check "$work/pages.ps")" = '{"error":"invalidPDF"}' ]
[ "$("$vzdev" preview-check "$work/pages.pdf" --page 1 | cut -c1-14)" = '{"pageCount":2' ]
if "$vzdev" preview-check "$work/missing.pdf" 2>/dev/null; then exit 1; fi
if "$vzdev" preview-check "$work/pages.pdf" --budget x 2>/dev/null; then exit 1; fi
echo ok
