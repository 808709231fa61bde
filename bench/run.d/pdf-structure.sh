# The canonical texts of every object of a 100-page document with 1,000
# annotations (vzdev semantic FILE --all: links with destinations, highlights
# with QuadPoints and appearance forms, Flate content, a shared embedded
# font) against two qpdf --check runs over the same file, and the peak
# memory of the texts. Sourced by bench/run ($vzdev, $work, $runs, report,
# peak_kib).

structure_dir="$work/pdf-structure"
mkdir -p "$structure_dir"
python3 - "$structure_dir/annotated.pdf" <<'PY'
import sys, zlib
pages, per_page = 100, 10
objects = {}
def put(number, body): objects[number] = body
def stream(entries, data, flate=True):
    if flate:
        data = zlib.compress(data, 6); entries += b" /Filter /FlateDecode"
    return b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"
font, font_file, appearance = 3, 4, 5
first_page = 6
# Per page: the page, its content, and its annotations.
per = 2 + per_page
page_numbers = [first_page + i * per for i in range(pages)]
put(1, b"<< /Type /Catalog /Pages 2 0 R >>")
put(2, b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % n for n in page_numbers) + b"] /Count %d >>" % pages)
put(font, b"<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Helvetica /FontDescriptor << /Type /FontDescriptor "
          b"/FontName /ABCDEF+Helvetica /Flags 32 /FontFile2 %d 0 R >> >>" % font_file)
put(font_file, stream(b"/Length1 65536", bytes(range(256)) * 256))
put(appearance, stream(b"/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /ExtGState << /G0 << /BM "
                       b"/Multiply >> >> >>", b"/G0 gs 1 1 0 rg 0 0 100 20 re f\n"))
for index, number in enumerate(page_numbers):
    content = number + 1
    annotations = [content + 1 + k for k in range(per_page)]
    put(number, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R /Resources << /Font << /F1 "
                b"%d 0 R >> /ProcSet [/PDF /Text] >> /Annots [" % (content, font) +
                b" ".join(b"%d 0 R" % a for a in annotations) + b"] >>")
    text = b"".join(b"BT /F1 10 Tf 72 %d Td (Rechnung %d Zeile %d) Tj ET\n" % (760 - 12 * line, index, line)
                    for line in range(60))
    put(content, stream(b"", text))
    for k, annotation in enumerate(annotations):
        y = 700 - 40 * k + 0.0001 * k
        if k % 2 == 0:
            target = page_numbers[(index + k) % pages]
            put(annotation, b"<< /Type /Annot /Subtype /Link /Rect [72 %.4f 200 %.4f] /Border [0 0 0] "
                            b"/Dest [%d 0 R /XYZ 72 %.5f 0] >>" % (y, y + 12, target, y + 12))
        else:
            put(annotation, b"<< /Type /Annot /Subtype /Highlight /Rect [72 %.4f 300 %.4f] /QuadPoints [72 %.4f 300 "
                            b"%.4f 72 %.4f 300 %.4f] /C [1 1 0] /T (Pr\xfcfer) /AP << /N %d 0 R >> >>"
                            % (y, y + 20, y + 20, y + 20, y, y, appearance))
count = max(objects) + 1
out = bytearray(b"%PDF-1.7\n"); offsets = {}
for number in range(1, count):
    offsets[number] = len(out)
    out += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
table = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % count + b"".join(b"%010d 00000 n \n" % offsets[n] for n in range(1, count))
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (count, table)
open(sys.argv[1], "wb").write(out)
PY

echo "== semantic texts of every object, 100 pages and 1,000 annotations (median of $runs) =="
annotated="$structure_dir/annotated.pdf"
echo "objects: $("$vzdev" semantic "$annotated" --all | wc -l)"
t_semantic=$(median_seconds "$vzdev" semantic "$annotated" --all)
t_check=$(median_seconds sh -c "qpdf --check '$annotated' >/dev/null && qpdf --check '$annotated' >/dev/null")
report "vzdev semantic --all" "$t_semantic" "2 x qpdf --check" "$t_check"
echo "peak RSS, vzdev semantic --all: $(peak_kib "$vzdev" semantic "$annotated" --all) KiB"

echo "== structural comparison of the 100-page document against its qpdf rewrite (median of $runs) =="
rewrite="$structure_dir/annotated-rewrite.pdf"
qpdf --object-streams=generate "$annotated" "$rewrite"
echo "verdict: $("$vzdev" compare "$annotated" "$rewrite")"
t_compare=$(median_seconds "$vzdev" compare "$annotated" "$rewrite")
t_check_both=$(median_seconds sh -c "qpdf --check '$annotated' >/dev/null && qpdf --check '$rewrite' >/dev/null")
report "vzdev compare" "$t_compare" "qpdf --check on both files" "$t_check_both"
echo "peak RSS, vzdev compare: $(peak_kib "$vzdev" compare "$annotated" "$rewrite") KiB"
rm -rf "$structure_dir"
