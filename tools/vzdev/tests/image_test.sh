#!/usr/bin/env bash
# vzdev image: a page rendered by Ghostscript as PNG, JPEG and TIFF through
# the re-encoder; the written bytes are what the record says, an existing
# output is never replaced, failures are the German sentences.
set -euo pipefail
vzdev=$1
source "$(dirname "$0")/lib.sh"

pdf page "Rechnung 2024" "Betrag 39,00 EUR"
for device in png16m:png jpeg:jpg tiff24nc:tiff; do
  gs -q -dNOPAUSE -dBATCH -dSAFER -r72 -sDEVICE="${device%%:*}" -sOutputFile="$work/page.${device#*:}" "$work/page.pdf"
done
magic() { head -c "$2" "$1" | od -An -tx1 | tr -d ' \n'; }

echo '{}' >"$work/default.json"
output=$("$vzdev" image "$work/page.png" "$work/default.json" "$work/out.jpeg")
expect "{\"width\":595,\"height\":842,\"outputFormat\":\"jpeg\",\"outputFileExtension\":\"jpeg\",\"byteCount\":$(stat -c %s "$work/out.jpeg"),\"signature\":\"jpeg|80|100\"}" "$output"
expect ffd8ff "$(magic "$work/out.jpeg" 3)"

echo '{"format":"original","scalePercent":50,"quality":0}' >"$work/half.json"
output=$("$vzdev" image "$work/page.png" "$work/half.json" "$work/half.png")
expect "{\"width\":298,\"height\":421,\"outputFormat\":\"png\",\"outputFileExtension\":\"png\",\"byteCount\":$(stat -c %s "$work/half.png"),\"signature\":\"original|1|50\"}" "$output"
expect 89504e470d0a1a0a "$(magic "$work/half.png" 8)"
output=$("$vzdev" image "$work/page.jpg" "$work/half.json" "$work/half.jpeg")
grep -q '"width":298,"height":421,"outputFormat":"jpeg"' <<<"$output" || { echo "$output" >&2; exit 1; }

fails() { # expected-stderr, then the vzdev arguments
  local expected=$1 status=0
  shift
  "$vzdev" image "$@" >"$work/stdout" 2>"$work/err" || status=$?
  [ "$status" -ne 0 ] || { echo "succeeded: $*" >&2; exit 1; }
  expect "vzdev: $expected" "$(cat "$work/err")"
  expect "" "$(cat "$work/stdout")"
}
# An existing output stays as it was.
echo "someone else's" >"$work/taken.jpeg"
fails "Die Datei konnte nicht gespeichert werden, da bereits eine Datei mit diesem Namen existiert." \
  "$work/page.png" "$work/default.json" "$work/taken.jpeg"
expect "someone else's" "$(cat "$work/taken.jpeg")"
echo '{"format":"webp"}' >"$work/webp.json"
fails "Ausgabeformat nicht unterstützt: WebP" "$work/page.png" "$work/webp.json" "$work/x.webp"
fails "Bild konnte nicht gelesen werden." "$work/page.tiff" "$work/default.json" "$work/y.jpeg"
echo '[]' >"$work/list.json"
status=0
"$vzdev" image "$work/page.png" "$work/list.json" "$work/z.jpeg" 2>/dev/null || status=$?
[ "$status" -ne 0 ] || { echo "settings that are no record were taken" >&2; exit 1; }
for name in x.webp y.jpeg z.jpeg; do
  [ ! -e "$work/$name" ] || { echo "$name was written" >&2; exit 1; }
done
