#!/usr/bin/env bash
# vzdev semantic: the canonical text of one object, and of every indirect
# object with its number; a missing object or a bad argument fails.
set -euo pipefail
vzdev=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vz-semantic-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work/doc.pdf" <<'PY'
import sys
objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
           b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
           b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
           b"<< /Type /Font /BaseFont /ABCDEF+Helvetica /Widths [612.0004 -0.0001] /Pg 4 0 R >>",
           b"<< /Self 6 0 R >>"]
out = bytearray(b"%PDF-1.7\n"); offsets = []
for number, body in enumerate(objects, 1):
    offsets.append(len(out)); out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
table = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1) + b"".join(b"%010d 00000 n \n" % o for o in offsets)
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, table)
open(sys.argv[1], "wb").write(out)
PY

[ "$("$vzdev" semantic "$work/doc.pdf" 5)" = "BaseFont=n:Helvetica,Pg=page:1,Type=n:Font,Widths=r:612.0,r:0.0" ]
[ "$("$vzdev" semantic "$work/doc.pdf" 4)" = "page:1" ]
"$vzdev" semantic "$work/doc.pdf" --all >"$work/all"
[ "$(grep -cE '^[0-9]+ [0-9]+: ' "$work/all")" -eq 6 ]
# The document-level texts follow the objects: no interactive catalog or
# page keys, no Info, no annotations, no outline.
[ "$(grep -vE '^[0-9]+ [0-9]+: ' "$work/all")" = "$(printf 'catalog: \ninfo: \npage 0: \npage 1: ')" ]
grep -qx "3 0: page:0" "$work/all"
grep -qx "6 0: limit (cycle:semantic@)" "$work/all"
for refused in "99" "0" "x" "--every"; do
  if "$vzdev" semantic "$work/doc.pdf" "$refused" >/dev/null 2>&1; then
    echo "semantic $refused should fail" >&2
    exit 1
  fi
done
echo ok
