# Sourced by bench/run: the native raster candidate. A 50-page scan (every
# page a 150 DPI JPEG of a typeset page, joined by img2pdf) rendered and
# written at 150 DPI by vzdev raster, against pdftoppm -r 150 -jpeg plus
# img2pdf on the same file in the same run.
echo "== pdf raster: 50-page scan at 150 DPI (median of $runs) =="
raster_dir="$work/pdf-raster"
mkdir -p "$raster_dir/pages"
if ! command -v img2pdf >/dev/null; then
  echo "img2pdf is missing (scripts/install-deps installs it): skipped"
else
  {
    echo "%!PS"
    echo "/Helvetica findfont 11 scalefont setfont"
    for page in $(seq 50); do
      y=780
      echo "72 800 moveto (Rechnung 2024-$page, Seite $page von 50) show"
      for line in $(seq 45); do
        y=$((y - 15))
        echo "72 $y moveto (Position $line: Leistung $page.$line, Menge $line, Betrag $((page * line)),00 EUR) show"
      done
      echo "0.2 0.3 0.7 setrgbcolor 400 60 120 40 rectfill 0 setgray showpage"
    done
  } >"$raster_dir/scan.ps"
  gs -q -dNOPAUSE -dBATCH -dSAFER -r150 -sDEVICE=jpeg -dJPEGQ=85 -sOutputFile="$raster_dir/pages/p%03d.jpg" \
    "$raster_dir/scan.ps"
  img2pdf "$raster_dir"/pages/p*.jpg -o "$raster_dir/scan.pdf"
  echo "(scan: $(pdfinfo "$raster_dir/scan.pdf" | awk '/^Pages:/ { print $2 }') pages, $(stat -c %s "$raster_dir/scan.pdf") bytes)"
  raster_clear() { rm -rf "$raster_dir/out.pdf" "$raster_dir/ref.pdf" "$raster_dir/ppm"; mkdir "$raster_dir/ppm"; }
  t_raster=$(timed_median "$runs" 1 raster_clear "$vzdev" raster "$raster_dir/scan.pdf" "$raster_dir/out.pdf" --dpi 150)
  t_reference=$(timed_median "$runs" 1 raster_clear bash -c '
    pdftoppm -r 150 -jpeg "$1" "$2/ppm/p" && img2pdf "$2"/ppm/p-*.jpg -o "$2/ref.pdf"' _ \
    "$raster_dir/scan.pdf" "$raster_dir")
  report "vzdev raster --dpi 150" "$t_raster" "pdftoppm -jpeg + img2pdf" "$t_reference"
  "$vzdev" raster "$raster_dir/scan.pdf" "$raster_dir/sizes.pdf" --dpi 150 >/dev/null
  echo "(output: vzdev $(stat -c %s "$raster_dir/sizes.pdf") bytes; peak memory $(raster_clear; peak_kib "$vzdev" raster "$raster_dir/scan.pdf" "$raster_dir/out.pdf") KiB)"
  echo "goal: at most 1.3 times"
fi
rm -rf "$raster_dir"
