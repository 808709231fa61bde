# The structural comparison and the whole engine on documents made to
# attack them, written here (no file from outside): one annotation whose
# 4,000 appearance states all name one Flate stream of 120 MiB (a file under
# 200 KiB), forms that call each other 2^40 times over, and a page of
# 100,000 annotations. vzdev compare of each against itself should end
# within 5 s, vzdev compress within 10 s; the reference is a bare
# qpdf --check of the same file, which reads every object once.
# Sourced by bench/run ($vzdev, $work, $runs, report).
echo "== hostile documents: vzdev compare (goal 5 s) and vzdev compress (goal 10 s), median of $runs =="
hostile_dir="$work/hostile"
mkdir -p "$hostile_dir"
python3 - "$hostile_dir" "$here/tools/vzdev/tests" <<'PY'
import sys
import zlib
sys.path.insert(0, sys.argv[2])
from text_pdf import write_objects
folder = sys.argv[1]
font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"

def stream(dictionary, data):
    return b"<< %s /Length %d >>\nstream\n" % (dictionary, len(data)) + data + b"\nendstream"

# 1: catalog, pages, page, widget, the shared stream.
zeros = zlib.compressobj(9)
flate = b"".join(zeros.compress(bytes(1 << 20)) for _ in range(120)) + zeros.flush()
states = b" ".join(b"/S%d 5 0 R" % state for state in range(4000))
write_objects(folder + "/states.pdf", [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
    b"<< /Type /Annot /Subtype /Widget /Rect [10 10 50 50] /AS /S0 /AP << /N << " + states + b" >> >> >>",
    stream(b"/Filter /FlateDecode", flate)])

# 2: form n draws form n+1 twice, 40 levels deep.
levels = 40
objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X0 6 0 R >> >> "
           b"/Contents 5 0 R >>", font, stream(b"", b"q /X0 Do Q")]
for level in range(levels):
    number = 6 + level
    if level + 1 < levels:
        resources = b"<< /XObject << /A %d 0 R /B %d 0 R >> >>" % (number + 1, number + 1)
        content = b"q /A Do Q q /B Do Q 0 0 1 1 re f"
    else:
        resources = b"<< /Font << /F1 4 0 R >> >>"
        content = b"0 0 1 1 re f BT /F1 1 Tf (x) Tj ET"
    objects.append(stream(b"/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources " + resources, content))
write_objects(folder + "/fan-out.pdf", objects)

# 3: one page with a line of text and 100,000 square annotations.
count = 100000
annotations = [b"<< /Type /Annot /Subtype /Square /Rect [%d 10 %d 20] >>" % (i % 600, i % 600 + 5)
               for i in range(count)]
first = 6
write_objects(folder + "/annotations.pdf", [
    b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
    b"/Contents 5 0 R /Annots [" + b" ".join(b"%d 0 R" % (first + i) for i in range(count)) + b"] >>",
    font, stream(b"", b"BT /F1 12 Tf 72 720 Td (Rechnung 2024-117) Tj ET")] + annotations)
PY
hostile_out="$hostile_dir/out"
hostile_clear() { rm -rf "$hostile_out"; mkdir "$hostile_out"; }
for name in states fan-out annotations; do
  file="$hostile_dir/$name.pdf"
  echo "($name.pdf: $(stat -c %s "$file") bytes; compare says: $("$vzdev" compare "$file" "$file" 2>&1 | head -c 160))"
  report "vzdev compare $name" "$(median_seconds "$vzdev" compare "$file" "$file")" \
    "qpdf --check" "$(median_seconds qpdf --check "$file")"
  report "vzdev compress $name" \
    "$(timed_median "$runs" 1 hostile_clear env XDG_CACHE_HOME="$hostile_dir/cache" "$vzdev" compress "$file" "$hostile_out")" \
    "qpdf --check" "$(median_seconds qpdf --check "$file")"
done
