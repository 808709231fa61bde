#!/usr/bin/env bash
# vzdev stream: the decoded bytes of one stream object on stdout; a stream
# over the limits or no stream at all is refused with exit status 1.
set -euo pipefail
vzdev=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vz-stream-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import sys, zlib
def write_pdf(path, stream_object):
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>", stream_object]
    out = bytearray(b"%PDF-1.7\n"); offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out)); out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    table = len(out)
    out += b"xref\n0 5\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % table
    open(path, "wb").write(out)
text = b"Rechnung 2024-0815\n" * 100
flate = zlib.compress(text)
write_pdf(sys.argv[1] + "/flate.pdf", b"<< /Filter /FlateDecode /Length %d >>\nstream\n" % len(flate) + flate + b"\nendstream")
write_pdf(sys.argv[1] + "/ccitt.pdf", b"<< /Filter /CCITTFaxDecode /Length 3 >>\nstream\nabc\nendstream")
open(sys.argv[1] + "/expected", "wb").write(text)
PY

"$vzdev" stream "$work/flate.pdf" 4 >"$work/out" 2>"$work/err"
cmp "$work/out" "$work/expected"
grep -qx "format: raw" "$work/err"
for refused in "ccitt.pdf 4" "flate.pdf 3" "flate.pdf 99" "flate.pdf x"; do
  # shellcheck disable=SC2086
  set -- $refused
  if "$vzdev" stream "$work/$1" "$2" >"$work/out" 2>/dev/null; then
    echo "stream $refused should be refused" >&2
    exit 1
  fi
  [ ! -s "$work/out" ] || { echo "stream $refused wrote output" >&2; exit 1; }
done
echo ok
