#!/usr/bin/env bash
# vzdev compress killed by SIGKILL while the real Ghostscript runs: two
# seconds later no Ghostscript of that run is left and no "gs_*" file lies
# in $TMPDIR; the run's own temporary folder, which a killed run cannot
# remove, goes with the next compression.
set -euo pipefail
vzdev=$1
here=$(dirname "$0")
# shellcheck source=lib.sh
source "$here/lib.sh"
export TMPDIR=$work/tmp
export XDG_CACHE_HOME=$work/cache
mkdir -p "$TMPDIR" "$work/out" "$work/again"
mkdir -m 700 "$XDG_CACHE_HOME"
python3 "$here/photo_pdf.py" "$work/Fotos.pdf" 40

running_tool() { # pid of the application; prints its Ghostscript child
  local child
  for child in $(pgrep -P "$1" || true); do
    if [ "$(basename "$(readlink "/proc/$child/exe" 2>/dev/null || true)")" = gs ]; then
      echo "$child"
      return
    fi
  done
}

"$vzdev" compress "$work/Fotos.pdf" "$work/out" >"$work/compress.log" 2>&1 &
application=$!
tool=
for _ in $(seq 1 6000); do
  tool=$(running_tool "$application")
  # Caught once Ghostscript has its temporary files open.
  if [ -n "$tool" ] && [ -n "$(find "$TMPDIR" -name 'gs_*' 2>/dev/null)" ]; then break; fi
  tool=
  kill -0 "$application" 2>/dev/null || break
  sleep 0.01
done
[ -n "$tool" ] || { echo "no Ghostscript run was caught" >&2; cat "$work/compress.log" >&2; exit 1; }
kill -KILL "$application"
wait "$application" || true
sleep 2
state=$(awk '{print $3}' "/proc/$tool/stat" 2>/dev/null || echo gone)
[ "$state" = gone ] || [ "$state" = Z ] || { echo "Ghostscript $tool still runs ($state)" >&2; exit 1; }
expect "" "$(find "$TMPDIR" -maxdepth 1 -name 'gs_*')"

pdf Klein "Rechnung 2024"
"$vzdev" compress "$work/Klein.pdf" "$work/again" >/dev/null
expect "" "$(find "$TMPDIR" -name 'gs_*')"
expect "" "$(find "$TMPDIR" -maxdepth 1 -name 'vaderuzuze-tool-*')"
