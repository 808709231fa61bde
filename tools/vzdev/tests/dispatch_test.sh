#!/usr/bin/env bash
# vzdev runs a few commands itself and hands the others over to the program
# beside it. Every listed command must reach the program that knows it (a
# command missing there falls back to the list of all, exit 2), and vzdev
# must start without the PDF, mail and database libraries, which make up
# most of a start of vzdev-tools.
set -euo pipefail
vzdev=$1
source "$(dirname "$0")/lib.sh"

status=0
"$vzdev" >/dev/null 2>"$work/usage" || status=$?
expect 2 "$status"
commands=$(awk '/^  vzdev /{print $2}' "$work/usage" | sort -u)
[ "$(wc -l <<<"$commands")" -ge 30 ] || { echo "the usage lists too few commands" >&2; exit 1; }
for command in $commands; do
  status=0
  "$vzdev" "$command" </dev/null >/dev/null 2>"$work/err" || status=$?
  if [ "$status" -eq 2 ] && grep -q '^usage:$' "$work/err"; then
    echo "vzdev $command reached no program that runs it" >&2
    exit 1
  fi
done

mkdir -m 700 "$work/root"
LD_DEBUG=files "$vzdev" workspace inspect "$work/root" >/dev/null 2>"$work/loaded"
for library in libpoppler libqpdf libcurl libsqlite3 libQt6Core libglib; do
  if grep -q "file=$library" "$work/loaded"; then
    echo "vzdev workspace loads $library" >&2
    exit 1
  fi
done
grep -q 'file=libstdc++' "$work/loaded" || { echo "LD_DEBUG showed no loaded library" >&2; exit 1; }

# The stream copy (handed to vzdev-stream) reads objects with qpdf alone.
LD_DEBUG=files "$vzdev" stream "$work/missing.pdf" 1 >/dev/null 2>"$work/loaded" || true
grep -q 'file=libqpdf' "$work/loaded" || { echo "vzdev stream did not reach qpdf" >&2; exit 1; }
if grep -q 'file=libpoppler' "$work/loaded"; then
  echo "vzdev stream loads poppler" >&2
  exit 1
fi
echo ok
