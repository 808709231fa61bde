#!/usr/bin/env bash
# vzdev pdfscan on PDFs made by gs and rewritten by qpdf: a born-digital
# text page has no image, a page made from one 300-dpi picture has that
# image at 300 DPI with nothing painted, and a small picture that gs writes
# inline is reported as one inline image. Their tagged content events do
# not change when qpdf rewrites the file.
set -euo pipefail
vzdev=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vz-pdfscan-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

cat >"$work/text.ps" <<'PS'
<< /PageSize [595 842] >> setpagedevice
/Helvetica findfont 14 scalefont setfont
72 760 moveto (Rechnung Nr. 2024-0815) show
0.5 setlinewidth 72 720 moveto 523 720 lineto stroke
showpage
PS
cat >"$work/image.ps" <<'PS'
<< /PageSize [144 144] >> setpagedevice
/row 300 string def
0 1 299 { row exch dup 256 mod put } for
gsave 36 36 translate 72 72 scale
300 300 8 [300 0 0 -300 0 300] { row } image
grestore
showpage
PS
cat >"$work/inline.ps" <<'PS'
<< /PageSize [144 144] >> setpagedevice
/row 8 string def
0 1 7 { row exch dup 32 mul put } for
gsave 36 36 translate 72 72 scale
8 8 8 [8 0 0 -8 0 8] { row } image
grestore
showpage
PS
for name in text image inline; do
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o "$work/$name-gs.pdf" "$work/$name.ps"
  qpdf --object-streams=generate "$work/$name-gs.pdf" "$work/$name.pdf"
  "$vzdev" pdfscan "$work/$name.pdf" >"$work/$name.json"
done

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
def page(name):
    pages = json.load(open(f"{work}/{name}.json"))["pages"]
    assert len(pages) == 1, pages
    assert not pages[0]["wasLimited"], pages
    return pages[0]
text = page("text")
assert text["images"] == [], text
assert 0 < text["paintedVectorAreaRatio"] < 0.01, text
image = page("image")
assert len(image["images"]) == 1, image
picture = image["images"][0]
assert abs(picture["effectiveDPI"] - 300) < 0.5, picture
assert (picture["pixelWidth"], picture["pixelHeight"]) == (300, 300), picture
assert picture["placementBounds"] == [36.0, 36.0, 72.0, 72.0], picture
assert picture["objectIdentity"] and not picture["isInline"], picture
assert image["paintedVectorAreaRatio"] < 0.001, image
inline = page("inline")
assert [i["isInline"] for i in inline["images"]] == [True], inline
PY

# The tagged content events of the gs page equal those of its qpdf rewrite
# (object streams, recompressed streams, renumbered objects); one changed
# text byte changes them.
sed 's/2024-0815/2024-0816/' "$work/text.ps" >"$work/changed.ps"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o "$work/changed.pdf" "$work/changed.ps"
for name in text-gs text changed; do
  "$vzdev" pdfscan "$work/$name.pdf" --events >"$work/$name-events.json"
done
"$vzdev" pdfscan "$work/image.pdf" --events --oc >"$work/image-events.json"
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
def events(name):
    pages = json.load(open(f"{work}/{name}-events.json"))["pages"]
    assert len(pages) == 1 and pages[0]["pageIndex"] == 0, pages
    assert pages[0]["events"] is not None, pages
    return pages[0]["events"]
original = events("text-gs")
assert any(e.startswith("TEXT") for e in original), original
assert "w:0.5" in original or any(e.startswith("w:") for e in original), original
assert events("text") == original
assert events("changed") != original
assert len(events("changed")) == len(original)
image = events("image")
assert "Do:Image" in image and "XOBJECT:Image:OC:none" in image, image
PY
# A page whose only operator closes a section that was never opened has
# no list: null, not an empty list.
python3 - "$work/unbalanced.pdf" <<'PY'
import sys
content = b"EMC"
objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << >> /Contents 4 0 R >>",
           b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"]
out = bytearray(b"%PDF-1.7\n"); offsets = []
for number, body in enumerate(objects, 1):
    offsets.append(len(out)); out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
table = len(out)
out += b"xref\n0 5\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % o for o in offsets)
out += b"trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % table
open(sys.argv[1], "wb").write(out)
PY
"$vzdev" pdfscan "$work/unbalanced.pdf" --events | grep -q '"events":null'

if "$vzdev" pdfscan "$work/text.pdf" --oc >/dev/null 2>&1; then
  echo "--oc without --events should fail" >&2
  exit 1
fi

if "$vzdev" pdfscan "$work/missing.pdf" >/dev/null 2>&1; then
  echo "a missing file should fail" >&2
  exit 1
fi
echo ok
