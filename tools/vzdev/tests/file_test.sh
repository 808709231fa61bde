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
