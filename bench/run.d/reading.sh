# Sourced by bench/run: PDF text against pdftotext, and OCR of one page
# against the tesseract command on the same image.

echo "== PDF text, 50-page born-digital PDF (median of $runs) =="
{
  echo "%!PS"
  for page in $(seq 50); do
    echo "/Helvetica findfont 10 scalefont setfont"
    for line in $(seq 45); do
      echo "50 $((800 - line * 16)) moveto (Seite $page Zeile $line: Rechnung Nr. 2024-$page-$line, Leistung im Maerz, Betrag 119,00 EUR netto) show"
    done
    echo "showpage"
  done
} >"$work/text50.ps"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/text50.pdf" "$work/text50.ps"
t_vz=$(median_seconds "$vzdev" text "$work/text50.pdf")
t_ref=$(median_seconds pdftotext "$work/text50.pdf" -)
report "vzdev text" "$t_vz" "pdftotext" "$t_ref"
echo "goal: at most 1.2 times pdftotext's time"

echo "== OCR, one page at 300 dpi (1800 x 2400 pixels) (median of $runs) =="
# A 6 x 8 inch page fits the reader's 1800 x 2400 page image at exactly
# 300 dpi, so both engines see the same picture.
{
  echo "%!PS"
  echo "<< /PageSize [432 576] >> setpagedevice"
  echo "/Helvetica findfont 11 scalefont setfont"
  for line in $(seq 28); do
    echo "40 $((540 - line * 18)) moveto (Position $line: Beratung und Einrichtung, 2 Stunden zu 95,00 EUR) show"
  done
  echo "showpage"
} >"$work/page.ps"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/page.pdf" "$work/page.ps"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfimage8 -r300 -sOutputFile="$work/scan.pdf" "$work/page.pdf"
pdftoppm -r 300 -gray -png -singlefile "$work/scan.pdf" "$work/scan"
t_vz=$(median_seconds "$vzdev" text "$work/scan.pdf" --ocr-pages 1)
t_tess=$(median_seconds tesseract "$work/scan.png" - -l deu+eng)
t_tess1=$(OMP_THREAD_LIMIT=1 median_seconds tesseract "$work/scan.png" - -l deu+eng)
report "vzdev text --ocr-pages 1" "$t_vz" "tesseract" "$t_tess"
report "vzdev text --ocr-pages 1" "$t_vz" "tesseract, OMP_THREAD_LIMIT=1" "$t_tess1"
report "tesseract, OMP_THREAD_LIMIT=1" "$t_tess1" "tesseract, all cores" "$t_tess"
echo "goal: at most 1.1 times the tesseract command's time; vzdev runs OCR in one thread ($(nproc) cores here)"

echo "== PDF text of the fixture invoices, per file: in this process, through the reader helper (median of $runs) =="
invoices=("$fixtures"/invoices/*.pdf)
if [ ! -e "${invoices[0]}" ]; then
  echo "skipped: no invoices in $fixtures/invoices (set VZ_FIXTURES to the shared fixtures folder)"
else
  count=${#invoices[@]}
  cmake --build "$build" --target pdf_reading_bench >/dev/null
  # Milliseconds per iteration (every invoice once) of each way, as the
  # median of $runs repetitions.
  bench_ms=$(VZ_FIXTURES="$fixtures" "$build/bench/pdf_reading_bench" --benchmark_format=csv \
    --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true 2>/dev/null |
    awk -F, '$1 ~ /_median"?$/ { gsub(/"/, "", $1); sub(/\/real_time_median$/, "", $1); print $1, $3 }')
  per_file() { awk -v name="$1" -v n="$count" '$1 == name { printf "%.4f", $2 / 1000 / n }' <<<"$bench_ms"; }
  pdftotext_each() { for file in "${invoices[@]}"; do pdftotext -layout "$file" -; done; }
  vzdev_text_each() { for file in "${invoices[@]}"; do "$vzdev" text "$file"; done; }
  t_ref=$(awk -v t="$(median_seconds pdftotext_each)" -v n="$count" 'BEGIN { printf "%.4f", t / n }')
  t_whole=$(awk -v t="$(median_seconds vzdev_text_each)" -v n="$count" 'BEGIN { printf "%.4f", t / n }')
  report "in this process (no helper)" "$(per_file InProcess)" "pdftotext -layout" "$t_ref"
  report "kept reader helper (the app)" "$(per_file KeptHelper)" "pdftotext -layout" "$t_ref"
  report "fresh helper per document" "$(per_file HelperPerDocument)" "pdftotext -layout" "$t_ref"
  report "vzdev text, whole process" "$t_whole" "pdftotext -layout" "$t_ref"
  echo "$count invoices; pdftotext and vzdev text start one process per file, the first three start none"
  echo "(the kept helper is started once); goal: the kept helper within 1.1 times the in-process figure"
fi
