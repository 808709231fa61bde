# The page references of page validation: 20 A4 text pages rendered at
# 144 dpi through vzdev pagecompare (the document against itself, so every
# page is rendered twice, as reference and as candidate, and compared)
# against pdftoppm -r 144 of the same pages, once and twice over. Then the
# per-page comparisons in Google Benchmark (page_similarity_bench). Then
# candidate validation through vzdev validate: the candidate digest of 1 GiB
# against openssl and sha256sum, the exact-byte copy of 1 GiB against cp and
# sync, and screening plus full validation of a 50-page document against its
# qpdf rewrite against rendering and extracting both with poppler's tools.
# Sourced by bench/run ($vzdev, $work, $runs, $build, report).

pages_dir="$work/page-validation"
mkdir -p "$pages_dir"
write_text_pdf() { # path pages
python3 - "$1" "$2" "$here/tools/vzdev/tests" <<'PY'
import sys
sys.path.insert(0, sys.argv[3])
from text_pdf import write_pdf
words = "Rechnung Betrag Datum Kunde Leistung Steuer Summe Zahlung Konto Frist Netto Brutto".split()
contents = []
for page in range(int(sys.argv[2])):
    lines = []
    for line in range(60):
        text = " ".join(words[(page * 7 + line * 3 + k) % len(words)] for k in range(11))
        lines.append(b"BT /F1 9 Tf 50 %d Td (%s %d) Tj ET" % (800 - 12 * line, text.encode(), page * 100 + line))
    lines.append(b"0.5 w 50 60 m 545 60 l S 50 40 495 12 re S")
    contents.append(b"\n".join(lines))
write_pdf(sys.argv[1], contents)
PY
}
write_text_pdf "$pages_dir/pages.pdf" 20

echo "== page references, 20 A4 pages at 144 dpi (median of $runs) =="
t_compare=$(median_seconds "$vzdev" pagecompare "$pages_dir/pages.pdf" "$pages_dir/pages.pdf")
t_ppm=$(median_seconds pdftoppm -r 144 "$pages_dir/pages.pdf" "$pages_dir/page")
t_ppm_twice=$(median_seconds sh -c "pdftoppm -r 144 '$pages_dir/pages.pdf' '$pages_dir/a' && pdftoppm -r 144 '$pages_dir/pages.pdf' '$pages_dir/b'")
report "vzdev pagecompare (2 renders/page)" "$t_compare" "pdftoppm -r 144" "$t_ppm"
report "vzdev pagecompare (2 renders/page)" "$t_compare" "pdftoppm -r 144, twice" "$t_ppm_twice"
echo "goal: at most 1.2 times pdftoppm for the same renderings (second ratio <= 1.2)"

echo "== candidate digest of 1 GiB (median of $runs; goal: at least 0.9 of openssl's speed, ratio <= 1.11) =="
head -c 1073741824 /dev/urandom > "$pages_dir/gigabyte"
t_digest=$(median_seconds "$vzdev" validate --digest "$pages_dir/gigabyte")
t_ssl=$(median_seconds openssl dgst -sha256 "$pages_dir/gigabyte")
t_sum=$(median_seconds sha256sum "$pages_dir/gigabyte")
report "vzdev validate --digest" "$t_digest" "openssl dgst -sha256" "$t_ssl"
report "vzdev validate --digest" "$t_digest" "sha256sum" "$t_sum"

echo "== exact-byte copy of 1 GiB with its fsync (median of $runs; goal: at most 1.2 times cp + sync) =="
remove_copy() { rm -f "$pages_dir/copy"; sync; }
t_copy=$(timed_median "$runs" 1 remove_copy "$vzdev" validate --copy "$pages_dir/gigabyte" "$pages_dir/copy")
t_cp=$(timed_median "$runs" 1 remove_copy sh -c "cp '$pages_dir/gigabyte' '$pages_dir/copy' && sync")
report "vzdev validate --copy" "$t_copy" "cp + sync" "$t_cp"
rm -f "$pages_dir/gigabyte" "$pages_dir/copy"

echo "== screen + full validation, 50 A4 pages against their qpdf rewrite (median of $runs; goal: at most 1.5 times) =="
write_text_pdf "$pages_dir/fifty.pdf" 50
qpdf --object-streams=generate "$pages_dir/fifty.pdf" "$pages_dir/fifty-qpdf.pdf"
t_validate=$(median_seconds "$vzdev" validate "$pages_dir/fifty.pdf" "$pages_dir/fifty-qpdf.pdf")
t_poppler=$(median_seconds sh -c "pdftoppm -r 144 '$pages_dir/fifty.pdf' '$pages_dir/o' && pdftoppm -r 144 '$pages_dir/fifty-qpdf.pdf' '$pages_dir/c' && pdftotext '$pages_dir/fifty.pdf' '$pages_dir/o.txt' && pdftotext '$pages_dir/fifty-qpdf.pdf' '$pages_dir/c.txt'")
report "vzdev validate (50 pages)" "$t_validate" "pdftoppm -r 144 + pdftotext, both files" "$t_poppler"
"$vzdev" validate "$pages_dir/fifty.pdf" "$pages_dir/fifty-qpdf.pdf" | grep -q '"winner":"fifty-qpdf.pdf"' ||
  echo "warning: the rewrite did not pass validation"
rm -rf "$pages_dir"

if [ -x "$build/bench/page_similarity_bench" ] || cmake --build "$build" --target page_similarity_bench >/dev/null 2>&1; then
  echo "== page comparisons (goals: visual A4 <= 150 ms, text 2,000 x 2,000 <= 50 ms) =="
  "$build/bench/page_similarity_bench" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true 2>/dev/null \
    | grep -E "_median"
fi
