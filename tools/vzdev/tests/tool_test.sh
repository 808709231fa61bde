#!/usr/bin/env bash
# vzdev tool run: one real command through the engine's tool runner.
set -euo pipefail
vzdev=$1
source "$(dirname "$0")/lib.sh"

expect '{"stdout":"10.08.0\n","stderr":""}' "$("$vzdev" tool run -- /usr/local/bin/gs --version)"
expect '{"stdout":"10.08.0\n","stderr":""}' "$("$vzdev" tool run --lease -- /usr/local/bin/gs --version)"

# The tool gets the sanitized environment only, in key order, and a
# temporary folder of its own run, which goes with the run.
environment=$(env -i PATH=/usr/bin GS_LIB=/x LD_PRELOAD= HOME=/h LANG=C TMPDIR="$work" "$vzdev" tool run -- /usr/bin/env)
expect '{"stdout":"HOME=/h\nLANG=C\nTMPDIR='"$work"'/vaderuzuze-tool-UUID\n","stderr":""}' \
  "$(sed -E 's/vaderuzuze-tool-[0-9A-F-]{36}/vaderuzuze-tool-UUID/' <<<"$environment")"
expect "" "$(find "$work" -maxdepth 1 -name 'vaderuzuze-tool-*')"

# Failures are the engine's sentences on stderr, with a non-zero exit.
fails() { # expected-stderr, then the vzdev arguments
  local expected=$1 status=0
  shift
  "$vzdev" tool run "$@" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -ne 0 ] || { echo "succeeded: $*" >&2; exit 1; }
  expect "vzdev: $expected" "$(cat "$work/err")"
  expect "" "$(cat "$work/out")"
}
fails "/bin/false failed." -- /bin/false
fails "nein" -- /bin/sh -c 'echo "  nein  " >&2; exit 4'
fails "/bin/sleep timed out while compressing the PDF." --timeout 1 -- /bin/sleep 10
printf '#!/bin/sh\necho hi\n' >"$work/script"
chmod +x "$work/script"
fails "script executable changed after planning" --lease -- "$work/script"
fails "ghostscript executable changed while binding" --lease --digest "$(printf '0%.0s' $(seq 64))" -- /usr/local/bin/gs --version

# Ghostscript into a monitored output in a folder of its own.
pdf invoice "Rechnung 2024"
mkdir -m 700 "$work/run"
"$vzdev" tool run --cwd "$work/run" --output "$work/run/out.pdf" --limit 10000000 -- \
  /usr/local/bin/gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/run/out.pdf" "$work/invoice.pdf" >/dev/null
qpdf --check "$work/run/out.pdf" >/dev/null
# Over the limit: seen while Ghostscript runs or once it has ended.
status=0
"$vzdev" tool run --cwd "$work/run" --output "$work/run/small.pdf" --limit 10 -- \
  /usr/local/bin/gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/run/small.pdf" \
  "$work/invoice.pdf" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -ne 0 ]
grep -Eqx 'vzdev: PDF output monitoring rejected \(phase=(running|final), reason=descriptor_size\)\.' "$work/err"
