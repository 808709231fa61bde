#!/usr/bin/env bash
# vzdev file --compress through the application's coordinator and its real
# compression engine (the real Ghostscript). A 20-page photo document that
# vzdev scan took in is filed as two copies holding the same smaller bytes,
# which pass qpdf --check and keep the source's words; the document stays
# as it was and neither a filing working folder nor an engine run folder is
# left. A text PDF of a few KiB, where no candidate saves 1 KiB, is filed
# as the source's bytes (the engine kept the original). A filing killed
# while the engine's Ghostscript runs (a fake one that sleeps, named by
# DUZAD_GHOSTSCRIPT_PATH) or right after its intent was saved is settled by
# the next scan, with no file at either destination that is not the
# document's, and the next start removes the working folder such a filing
# left. Filed copies keep the document's permission bits (0644 and 0640),
# as the same filing without compression keeps them.
set -euo pipefail
vzdev=$1
fake_tool=$2
here=$(dirname "$0")
# shellcheck source=lib.sh
source "$here/lib.sh"
export TMPDIR=$work/tmp
export XDG_CACHE_HOME=$work/cache
export PATH="/usr/local/bin:/usr/bin:/bin"
mkdir -m 700 "$XDG_CACHE_HOME"
mkdir -p "$TMPDIR" "$work/Eingang"
data=$work/Daten
words() { pdftotext -q "$1" - | tr -s '[:space:]' '\n' | sed '/^$/d'; }
nothing_left() {
  expect "" "$(find "$TMPDIR" -mindepth 1 -maxdepth 1 -name 'vaderuzuze-filing-*')"
  expect "" "$(find "$XDG_CACHE_HOME" -name '.duzad-pdf-*')"
}
# Takes a document into the inbox: watched first, so that it counts as
# arrived, then scanned until it is read.
take_in() { # file name
  cp "$1" "$work/Eingang/$2"
  touch -d '-1 min' "$work/Eingang/$2"
  "$vzdev" scan --data "$data" --inbox "$work/Eingang" --until-settled >/dev/null
}
"$vzdev" scan --data "$data" --inbox "$work/Eingang" --allow-mutations >/dev/null

# The photo document, into A and B, the source kept.
python3 "$here/photo_pdf.py" "$work/Fotos.pdf" 20
take_in "$work/Fotos.pdf" Fotos.pdf
source_digest=$(sha256sum "$work/Eingang/Fotos.pdf" | cut -d' ' -f1)
mkdir -p "$work/A" "$work/B"
out=$("$vzdev" file --data "$data" --source "$work/Eingang/Fotos.pdf" --name Fotos.pdf --to "$work/A" --to "$work/B" \
  --keep --compress)
expect true "$(jq .completed <<<"$out")"
cmp "$work/A/Fotos.pdf" "$work/B/Fotos.pdf"
[ "$(stat -c %s "$work/A/Fotos.pdf")" -lt "$(stat -c %s "$work/Eingang/Fotos.pdf")" ] ||
  { echo "the filed copy is not smaller" >&2; exit 1; }
qpdf --check "$work/A/Fotos.pdf" >/dev/null
expect "$(words "$work/Fotos.pdf")" "$(words "$work/A/Fotos.pdf")"
expect "$source_digest" "$(sha256sum "$work/Eingang/Fotos.pdf" | cut -d' ' -f1)"
expect "644 644 644" "$(stat -c %a "$work/Eingang/Fotos.pdf" "$work/A/Fotos.pdf" "$work/B/Fotos.pdf" | xargs)"
nothing_left

# The same document readable by its group alone: so are its copies.
cp "$work/Fotos.pdf" "$work/Eingang/Gruppe.pdf"
chmod 640 "$work/Eingang/Gruppe.pdf"
touch -d '-1 min' "$work/Eingang/Gruppe.pdf"
"$vzdev" scan --data "$data" --inbox "$work/Eingang" --until-settled >/dev/null
mkdir -p "$work/G" "$work/H"
out=$("$vzdev" file --data "$data" --source "$work/Eingang/Gruppe.pdf" --name Gruppe.pdf --to "$work/G" --to "$work/H" \
  --keep --compress)
expect true "$(jq .completed <<<"$out")"
[ "$(stat -c %s "$work/G/Gruppe.pdf")" -lt "$(stat -c %s "$work/Eingang/Gruppe.pdf")" ] ||
  { echo "the filed copy is not smaller" >&2; exit 1; }
expect "640 640 640" "$(stat -c %a "$work/Eingang/Gruppe.pdf" "$work/G/Gruppe.pdf" "$work/H/Gruppe.pdf" | xargs)"
nothing_left

# A letter of a few KiB: no candidate saves 1 KiB, the original's bytes are
# filed.
pdf Brief "Sehr geehrte Damen und Herren," "anbei die Rechnung." "Mit freundlichen Grüßen"
[ "$(stat -c %s "$work/Brief.pdf")" -lt 8192 ] || { echo "the letter is not a few KiB" >&2; exit 1; }
take_in "$work/Brief.pdf" Brief.pdf
mkdir -p "$work/C" "$work/D"
out=$("$vzdev" file --data "$data" --source "$work/Eingang/Brief.pdf" --name Brief.pdf --to "$work/C" --to "$work/D" \
  --keep --compress)
expect true "$(jq .completed <<<"$out")"
expect "$(sha256sum "$work/Brief.pdf" | cut -d' ' -f1)" "$(sha256sum "$work/C/Brief.pdf" | cut -d' ' -f1)"
expect "$(sha256sum "$work/Brief.pdf" | cut -d' ' -f1)" "$(sha256sum "$work/D/Brief.pdf" | cut -d' ' -f1)"
nothing_left

# Killed while the engine's Ghostscript works: the fake one, told to sleep
# for the candidate the plan names first.
hetzner_invoice Rechnung
take_in "$work/Rechnung.pdf" Rechnung.pdf
mkdir -p "$work/bin" "$work/E" "$work/F"
cp "$fake_tool" "$work/bin/gs"
candidate=$(DUZAD_GHOSTSCRIPT_PATH="$work/bin/gs" "$vzdev" plan "$work/Rechnung.pdf" | jq -r '.[0].id')
cat >"$work/bin/gs.behaviour" <<JSON
{"$candidate.pdf": {"log": "$work/gs.log", "sleepSeconds": 30}}
JSON
DUZAD_GHOSTSCRIPT_PATH="$work/bin/gs" "$vzdev" file --data "$data" --source "$work/Eingang/Rechnung.pdf" \
  --name Rechnung.pdf --to "$work/E" --to "$work/F" --compress >/dev/null 2>&1 &
pid=$!
for _ in $(seq 1200); do [ -s "$work/gs.log" ] && break; sleep 0.05; done
[ -s "$work/gs.log" ] || { echo "the fake Ghostscript never started" >&2; exit 1; }
kill -KILL "$pid"
status=0
wait "$pid" || status=$?
expect 137 "$status"
# The tool sleeps in a process group of its own: it is ended here.
kill -KILL "$(jq .pid "$work/gs.log")" 2>/dev/null || true
# The killed filing's working folder, with the engine's output folder
# inside, is left behind until the next start.
[ -n "$(find "$TMPDIR" -mindepth 1 -maxdepth 1 -name 'vaderuzuze-filing-*')" ] ||
  { echo "the killed filing left no working folder" >&2; exit 1; }
# The next start of the coordinator (a watching scan starts it) removes it.
"$vzdev" scan --data "$data" --inbox "$work/Eingang" --watch 1 >/dev/null
expect "" "$(find "$TMPDIR" -mindepth 1 -maxdepth 1 -name 'vaderuzuze-filing-*')"
after=$("$vzdev" scan --data "$data" --inbox "$work/Eingang" --until-settled)
# Killed before its intent was saved, the filing never began: the item is
# as it was, and nothing reached either folder.
grep -q "\"sourcePath\":\"$work/Eingang/Rechnung.pdf\",\"state\":\"ready\"" <<<"$after" ||
  { echo "unexpected item after the kill: $after" >&2; exit 1; }
expect "" "$(ls -A "$work/E" "$work/F" | sed '/^$/d; /:$/d')"
expect "$(sha256sum "$work/Rechnung.pdf" | cut -d' ' -f1)" "$(sha256sum "$work/Eingang/Rechnung.pdf" | cut -d' ' -f1)"

# Killed right after the intent was saved, the compressed working copy
# made: the next scan puts the item back into review, and it files once.
status=0
VZDEV_SCAN_KILL_AT=intentSaved:1 "$vzdev" file --data "$data" --source "$work/Eingang/Rechnung.pdf" \
  --name Rechnung.pdf --to "$work/E" --to "$work/F" --compress >/dev/null 2>&1 || status=$?
expect 137 "$status"
after=$("$vzdev" scan --data "$data" --inbox "$work/Eingang" --until-settled)
grep -q "\"sourcePath\":\"$work/Eingang/Rechnung.pdf\",\"state\":\"review\"" <<<"$after" ||
  { echo "unexpected item after the kill: $after" >&2; exit 1; }
expect "" "$(ls -A "$work/E" "$work/F" | sed '/^$/d; /:$/d')"
out=$("$vzdev" file --data "$data" --source "$work/Eingang/Rechnung.pdf" --name Rechnung.pdf --to "$work/E" \
  --to "$work/F" --compress)
expect true "$(jq .completed <<<"$out")"
expect "$(words "$work/Rechnung.pdf")" "$(words "$work/E/Rechnung.pdf")"
expect "$(sha256sum "$work/Rechnung.pdf" | cut -d' ' -f1)" "$(sha256sum "$work/F/Rechnung.pdf" | cut -d' ' -f1)"
