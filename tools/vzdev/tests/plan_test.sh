#!/usr/bin/env bash
# vzdev plan on PDFs made by gs: a text page with the real Ghostscript and
# Debian's too old MuPDF gets the one Ghostscript candidate carrying gs's
# own Info dates; with the fake tool as MuPDF a picture page (a pure scan
# with a creation date, so no native raster) gets the full-font candidates;
# an unknown mode is refused.
set -euo pipefail
vzdev=$1
fake_tool=$2
source "$(dirname "$0")/lib.sh"

pdf text "Rechnung Nr. 2024-0815"
picture_pdf scan

plan=$(env -i PATH=/usr/local/bin:/usr/bin HOME="$work" LANG=C.UTF-8 "$vzdev" plan "$work/text.pdf")
expect 'gs-auto-pdf17-docinfo-v2-dpi240-q85' "$(jq -r 'map(.id) | join(" ")' <<<"$plan")"
expect 'Ghostscript adaptive ghostscript direct none gs-auto-pdf17-docinfo-v2-dpi240-q85' \
  "$(jq -r '.[0] | "\(.name) \(.tool) \(.execution) \(.refinement) \(.signature)"' <<<"$plan")"
expect '/usr/local/bin/gs -sDEVICE=pdfwrite -dJPEGQ=85 -c -f' \
  "$(jq -r '.[0].argv | [.[0], .[1], .[19], .[20], .[22]] | join(" ")' <<<"$plan")"
created=$(pdfinfo -rawdates "$work/text.pdf" | sed -n 's/^CreationDate: *//p')
expect "[ /CreationDate ($created)" "$(jq -r '.[0].argv[21]' <<<"$plan" | cut -d' ' -f1-3)"

mkdir "$work/bin"
cp "$fake_tool" "$work/bin/mutool"
echo '{}' >"$work/bin/mutool.behaviour"
plan=$(env -i PATH=/usr/local/bin:/usr/bin DUZAD_MUPDF_PATH="$work/bin/mutool" "$vzdev" plan "$work/scan.pdf" --mode extreme)
expect 'gs-auto-pdf17-docinfo-v2-dpi80-q38 gs-auto-pdf17-docinfo-v2-dpi95-q45 gs-auto-pdf17-docinfo-v2-dpi115-q58 mupdf-image-lossy-fullfonts-v1-dpi80-q38 mupdf-image-lossy-fullfonts-v1-dpi95-q45 mupdf-image-lossy-fullfonts-v1-dpi115-q58 mupdf-scan-lossless-to-jpeg-fullfonts-v1-dpi80-q38 mupdf-scan-lossless-to-jpeg-fullfonts-v1-dpi95-q45 mupdf-scan-lossless-to-jpeg-fullfonts-v1-dpi115-q58 mupdf-lossless-clean-v4' \
  "$(jq -r 'map(.id) | join(" ")' <<<"$plan")"
expect "$work/bin/mutool clean --structure=keep losslessCleanup" \
  "$(jq -r '.[9] | "\(.argv[0]) \(.argv[1]) \(.argv[9]) \(.refinement)"' <<<"$plan")"

status=0
"$vzdev" plan "$work/scan.pdf" --mode Automatic >/dev/null 2>"$work/err" || status=$?
expect 1 "$status"
expect 'vzdev: usage: vzdev plan FILE [--mode MODE]' "$(cat "$work/err")"
