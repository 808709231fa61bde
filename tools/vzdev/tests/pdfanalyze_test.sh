#!/usr/bin/env bash
# vzdev pdfanalyze on PDFs made by gs and qpdf: a text page is digital and
# compressible with gs's own Info dates; a copy with two other dates and a
# null Info entry reports each date under its own key and asks for the Info
# dictionary to be normalized; a page made from one picture is a scan;
# copies encrypted by qpdf with an owner password, or with a user password
# too, keep the original with no pages; a form keeps it too; a file that is
# no PDF is refused with the analyzer's message.
set -euo pipefail
vzdev=$1
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

cat >"$work/text.ps" <<'PS'
<< /PageSize [595 842] >> setpagedevice
/Helvetica findfont 14 scalefont setfont
72 760 moveto (Rechnung Nr. 2024-0815) show
showpage
PS
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o "$work/text.pdf" "$work/text.ps"
picture_pdf scan
for name in text scan; do
  "$vzdev" pdfanalyze "$work/$name.pdf" >"$work/$name.json"
done
qpdf --encrypt "" owner 256 --print=none -- "$work/text.pdf" "$work/protected.pdf"
"$vzdev" pdfanalyze "$work/protected.pdf" >"$work/protected.json"
qpdf --encrypt user owner 256 -- "$work/text.pdf" "$work/locked.pdf"
"$vzdev" pdfanalyze "$work/locked.pdf" >"$work/locked.json"
qpdf --qdf --object-streams=disable "$work/text.pdf" "$work/form-qdf.pdf"
python3 - "$work/form-qdf.pdf" "$work/form-edit.pdf" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
data = data.replace(b'/Type /Catalog', b'/Type /Catalog /AcroForm << /Fields [] >>', 1)
open(sys.argv[2], 'wb').write(data)
PY
qpdf "$work/form-edit.pdf" "$work/form.pdf" 2>/dev/null || [ $? -eq 3 ]
"$vzdev" pdfanalyze "$work/form.pdf" >"$work/form.json"

# The text page with two different Info dates and an entry that is null:
# each date is reported under its own key, and the null asks for the Info
# dictionary to be normalized.
python3 - "$work/form-qdf.pdf" "$work/dated-edit.pdf" <<'PY'
import re, sys
data = open(sys.argv[1], 'rb').read()
data, created = re.subn(rb'/CreationDate \([^)]*\)', b'/CreationDate (D:20240305101500Z)', data, count=1)
data, modified = re.subn(rb'/ModDate \([^)]*\)', b'/ModDate (D:20240306111600Z) /Subject null', data, count=1)
assert created == 1 and modified == 1
open(sys.argv[2], 'wb').write(data)
PY
fix-qdf "$work/dated-edit.pdf" >"$work/dated.pdf"
"$vzdev" pdfanalyze "$work/dated.pdf" >"$work/dated.json"

printf 'keine PDF-Datei\n' >"$work/note.pdf"
if "$vzdev" pdfanalyze "$work/note.pdf" >"$work/note.out" 2>"$work/note.err"; then
  echo "a file that is no PDF was analysed" >&2
  exit 1
fi
grep -q "The PDF could not be analyzed." "$work/note.err"

python3 - "$work" <<'PY'
import json, re, sys
work = sys.argv[1]
def load(name):
    return json.load(open(f"{work}/{name}.json"))
text = load("text")
assert text["decision"] == "compressible", text
assert text["pageClasses"] == ["digital"], text
assert re.fullmatch(r"D:\d{14}.*", text["infoCreationDate"] or ""), text
assert text["jpegEvidenceCount"] == 0 and text["requiresInfoNormalization"] is False, text
assert text["pageCount"] == 1, text
assert re.fullmatch(r"D:\d{14}.*", text["infoModificationDate"] or ""), text
dated = load("dated")
assert dated["infoCreationDate"] == "D:20240305101500Z", dated
assert dated["infoModificationDate"] == "D:20240306111600Z", dated
assert dated["requiresInfoNormalization"] is True, dated
scan = load("scan")
assert scan["decision"] == "compressible" and scan["pageClasses"] == ["scan"], scan
assert scan["jpegEvidenceCount"] == 1 and scan["preservesExistingJPEGs"] is False, scan
protected = load("protected")
assert protected["decision"] == "protectedDocument", protected
assert protected["pageCount"] == 1 and protected["pageClasses"] == [], protected
assert protected["infoCreationDate"] is None, protected
locked = load("locked")
assert locked["decision"] == "protectedDocument" and locked["pageClasses"] == [], locked
form = load("form")
assert form["decision"] == "interactiveFormOrScript", form
PY
