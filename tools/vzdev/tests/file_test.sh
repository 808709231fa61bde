#!/usr/bin/env bash
# vzdev file: two copies and a move on real files, checked with sha256sum;
# the engine reads the document exactly for its 14 proofs and 2 copies; an
# occupied destination fails with the engine's message and stays untouched.
set -euo pipefail
vzdev=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
size=$((3 << 20))
head -c "$size" /dev/urandom >"$work/doc.pdf"
mkdir "$work/a" "$work/b"
expected=$(sha256sum "$work/doc.pdf" | cut -c1-64)
output=$("$vzdev" file --copy "$work/a/x.pdf" --copy "$work/b/y.pdf" --move "$work/a/m.pdf" "$work/doc.pdf")

for file in a/x.pdf b/y.pdf a/m.pdf; do
  [ "$(sha256sum "$work/$file" | cut -c1-64)" = "$expected" ] || { echo "wrong bytes in $file" >&2; exit 1; }
done
[ ! -e "$work/doc.pdf" ] || { echo "the document was not moved" >&2; exit 1; }
if ls -a "$work/a" "$work/b" | grep -q '\.filing-'; then echo "a sibling was left" >&2; exit 1; fi
grep -q '"result":{"operationID":"[0-9A-F-]*","state":"completed"}' <<<"$output" || { echo "$output" >&2; exit 1; }
read_bytes=$(sed -n 's/.*"bytesRead":\([0-9]*\).*/\1/p' <<<"$output")
if [ "$read_bytes" -lt $((16 * size)) ] || [ "$read_bytes" -gt $((16 * size + (1 << 20))) ]; then
  echo "read $read_bytes bytes, expected 16 x $size" >&2
  exit 1
fi

echo "someone else's" >"$work/b/taken.pdf"
head -c 1000 /dev/urandom >"$work/doc2.pdf"
status=0
"$vzdev" file --copy "$work/b/taken.pdf" "$work/doc2.pdf" >/dev/null 2>"$work/err" || status=$?
[ "$status" -ne 0 ] || { echo "filing onto an existing file succeeded" >&2; exit 1; }
grep -qx "vzdev: Destination already exists: $work/b/taken.pdf" "$work/err" || { cat "$work/err" >&2; exit 1; }
[ "$(cat "$work/b/taken.pdf")" = "someone else's" ]

# A working copy that is the document under another spelling is never
# deleted: not through a relative path, not through a linked folder, not
# when the copy succeeds. Each outcome names the working copy left in place.
mkdir "$work/src" "$work/dst"
head -c 5000 /dev/urandom >"$work/src/a.pdf"
kept_digest=$(sha256sum "$work/src/a.pdf" | cut -c1-64)
echo "taken" >"$work/dst/existing.pdf"
ln -s "$work/src" "$work/linked"
check_source() {
  [ "$(sha256sum "$work/src/a.pdf" | cut -c1-64)" = "$kept_digest" ] || { echo "the document is gone or changed ($1)" >&2; exit 1; }
}
status=0
(cd "$work/src" && "$vzdev" file --compressed a.pdf --copy "$work/dst/existing.pdf" "$work/src/a.pdf") \
  >/dev/null 2>"$work/err" || status=$?
[ "$status" -ne 0 ] || { echo "filing onto an existing file succeeded" >&2; exit 1; }
grep -qx "vzdev: Destination already exists: $work/dst/existing.pdf; the working copy was left in place: $work/src/a.pdf" \
  "$work/err" || { cat "$work/err" >&2; exit 1; }
check_source "relative working copy"

status=0
"$vzdev" file --compressed "$work/linked/a.pdf" --copy "$work/dst/existing.pdf" "$work/src/a.pdf" \
  >/dev/null 2>"$work/err" || status=$?
[ "$status" -ne 0 ] || { echo "filing onto an existing file succeeded" >&2; exit 1; }
grep -q "the working copy was left in place: $work/linked/a.pdf$" "$work/err" || { cat "$work/err" >&2; exit 1; }
check_source "working copy through a linked folder"

output=$(cd "$work/src" && "$vzdev" file --compressed a.pdf --copy "$work/dst/new.pdf" a.pdf 2>"$work/err")
grep -q '"state":"completed","keptWorkingCopy":"'"$work/src/a.pdf"'"' <<<"$output" || { echo "$output" >&2; exit 1; }
grep -q '"sourceURL":"file://'"$work/src/a.pdf"'"' <<<"$output" || { echo "$output" >&2; exit 1; }
grep -qx "vzdev: filed; the working copy was left in place: $work/src/a.pdf" "$work/err" || { cat "$work/err" >&2; exit 1; }
[ "$(sha256sum "$work/dst/new.pdf" | cut -c1-64)" = "$kept_digest" ]
check_source "copy to a free destination"
