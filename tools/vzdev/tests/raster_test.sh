#!/usr/bin/env bash
# vzdev raster: the native raster candidate of a real invoice and of a
# two-page document, read back by qpdf and poppler-utils; the resolution,
# JPEG quality and colour options, an existing output never replaced, an
# unreadable source leaving no file behind.
set -euo pipefail
vzdev=$1
source "$(dirname "$0")/lib.sh"

fixture=$(find /work/shared/fixtures -name '*.pdf' 2>/dev/null | sort | head -n 1 || true)
if [ -z "$fixture" ]; then
  pdf fixture "Rechnung 2024" "Betrag 39,00 EUR"
  fixture="$work/fixture.pdf"
fi
pages=$(pdfinfo "$fixture" | awk '/^Pages:/ { print $2 }')

# The first value of the first page's JPEG luminance quantization table:
# the standard table's 16, scaled for the quality the encoder was given.
first_quantizer() { # pdf
  rm -f "$work"/quantized-*
  pdfimages -j -f 1 -l 1 "$1" "$work/quantized"
  python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); print(d[d.index(b"\xff\xdb") + 5])' \
    "$work/quantized-000.jpg"
}

checked() { # pdf, expected page count
  local report
  report=$(qpdf --check "$1")
  grep -q "No syntax or stream encoding errors" <<<"$report" || { echo "qpdf refuses $1: $report" >&2; exit 1; }
  expect "$2" "$(pdfinfo "$1" | awk '/^Pages:/ { print $2 }')"
}

output=$("$vzdev" raster "$fixture" "$work/raster.pdf")
expect "{\"byteCount\":$(stat -c %s "$work/raster.pdf")}" "$output"
checked "$work/raster.pdf" "$pages"
# 150 DPI by default, colour: each image is ceil(150/72 x the crop box).
expected=$(LC_ALL=C pdfinfo -f 1 -l "$pages" -box "$fixture" | LC_ALL=C awk '/CropBox:/ {
  w = ($6 - $4) * 150 / 72; h = ($7 - $5) * 150 / 72
  printf "%d %d rgb\n", (w == int(w) ? w : int(w) + 1), (h == int(h) ? h : int(h) + 1) }')
expect "$expected" "$(pdfimages -list "$work/raster.pdf" | awk 'NR > 2 { print $4, $5, $6 }')"
# Quality 75 by default.
expect 8 "$(first_quantizer "$work/raster.pdf")"

# Two pages of different sizes, in grey at 72 DPI.
{
  echo "%!PS"
  echo "<< /PageSize [612 792] >> setpagedevice 0 0 100 100 rectfill showpage"
  echo "<< /PageSize [300 200] >> setpagedevice 0 0 10 10 rectfill showpage"
} >"$work/two.ps"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/two.pdf" "$work/two.ps"
"$vzdev" raster "$work/two.pdf" "$work/gray.pdf" --gray --dpi 72 --quality 60 >/dev/null
checked "$work/gray.pdf" 2
expect "612 792 gray
300 200 gray" "$(pdfimages -list "$work/gray.pdf" | awk 'NR > 2 { print $4, $5, $6 }')"
expect 13 "$(first_quantizer "$work/gray.pdf")"
# The resolution is held within 36...300 DPI.
"$vzdev" raster "$work/two.pdf" "$work/fine.pdf" --dpi 1200 >/dev/null
expect "2550 3301" "$(pdfimages -list "$work/fine.pdf" | awk 'NR == 3 { print $4, $5 }')"

fails() { # expected-stderr, then the vzdev arguments
  local expected=$1 status=0
  shift
  "$vzdev" raster "$@" >"$work/stdout" 2>"$work/err" || status=$?
  [ "$status" -ne 0 ] || { echo "succeeded: $*" >&2; exit 1; }
  grep -q "$expected" "$work/err" || { echo "stderr: $(cat "$work/err")" >&2; exit 1; }
  expect "" "$(cat "$work/stdout")"
}
echo "someone else's" >"$work/taken.pdf"
fails "existiert" "$fixture" "$work/taken.pdf"
expect "someone else's" "$(cat "$work/taken.pdf")"
echo "kein PDF" >"$work/notiz.txt"
fails "PDF" "$work/notiz.txt" "$work/none.pdf"
[ ! -e "$work/none.pdf" ] || { echo "a failed raster left its output" >&2; exit 1; }
fails "usage" "$fixture" "$work/x.pdf" --dpi zwei
