#!/usr/bin/env bash
# vzdev hash against sha256sum on real files; a FIFO is refused at once.
set -euo pipefail
vzdev=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/empty"
head -c $((1 << 20)) /dev/urandom >"$work/one"
head -c $(((1 << 20) + 1)) /dev/urandom >"$work/one-plus"
head -c $((64 << 20)) /dev/urandom >"$work/sixty-four"
for name in empty one one-plus sixty-four; do
  expected=$(sha256sum "$work/$name" | cut -c1-64)
  size=$(stat -c %s "$work/$name")
  actual=$("$vzdev" hash "$work/$name")
  if [ "$actual" != "{\"sha256\":\"$expected\",\"byteCount\":$size}" ]; then
    echo "mismatch for $name: $actual" >&2
    exit 1
  fi
done
mkfifo "$work/fifo"
status=0
timeout 5 "$vzdev" hash "$work/fifo" 2>"$work/err" || status=$?
[ "$status" -ne 0 ] || { echo "a FIFO was hashed" >&2; exit 1; }
[ "$status" -ne 124 ] || { echo "vzdev blocked on a FIFO" >&2; exit 1; }
grep -q "vzdev: " "$work/err"
