#!/usr/bin/env bash
# vzdev text on a PDF made by Ghostscript: the text layer as JSON, OCR only
# when asked for, and errors on stderr with a non-zero exit.
set -euo pipefail
vzdev=$1
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
line="Rechnung Nr. 2024-0042 der Beispiel GmbH in Musterstadt, Seite eins"
printf '%%!PS\n/Helvetica findfont 12 scalefont setfont\n72 700 moveto (%s) show showpage\n72 700 moveto (Blatt) show showpage\n' "$line" >"$work/doc.ps"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/doc.pdf" "$work/doc.ps"

expect "{\"text\":\"$line\\n\",\"usedOCR\":false,\"complete\":false}" "$("$vzdev" text "$work/doc.pdf")"
# The recognised page follows the text page; its confidence is the engine's.
ocr=$("$vzdev" text "$work/doc.pdf" --ocr-pages 1)
case "$ocr" in
  "{\"text\":\"$line\\n\\nBlatt\",\"usedOCR\":true,\"complete\":"*) ;;
  *) echo "unexpected OCR result: $ocr" >&2; exit 1 ;;
esac

printf 'kein PDF\n' >"$work/notes.pdf"
for arguments in "$work/notes.pdf" "$work/doc.pdf --ocr-pages zwei" ""; do
  status=0
  # shellcheck disable=SC2086
  "$vzdev" text $arguments >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -ne 0 ] || { echo "no failure for: $arguments" >&2; exit 1; }
  [ ! -s "$work/out" ] && grep -q "vzdev: " "$work/err"
done
