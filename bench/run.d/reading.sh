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
