#!/usr/bin/env bash
# vzdev compress, the engine's public entry as the application makes it:
# a 20-page photo document (over 1 MiB, so no JPEG is kept as it is) comes
# out of the real Ghostscript smaller, with the same words, under an
# upper-case UUID name, its digest as reported, the source untouched and no
# run folder left. Also: --observe adds the candidate steps, --repeat runs
# again in one process, errors print their description (exit 1) and SIGINT
# cancels a run whose tool sleeps (exit 130) without leaving anything, and
# an output folder given as a symbolic link is refused before any tool runs.
set -euo pipefail
vzdev=$1
fake_tool=$2
here=$(dirname "$0")
source "$here/lib.sh"
export XDG_CACHE_HOME="$work/cache"
mkdir -m 700 "$XDG_CACHE_HOME"
export PATH="/usr/local/bin:/usr/bin:/bin"
root="$XDG_CACHE_HOME/Vaderuzuze/TemporaryItems/Vaderuzuze-PDFCompression-v1"
uuid_name='^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}-compressed\.pdf$'
words() { pdftotext "$1" - | tr -s '[:space:]' '\n' | sed '/^$/d'; }

python3 "$here/photo_pdf.py" "$work/Fotos.pdf" 20
source_size=$(stat -c %s "$work/Fotos.pdf")
[ "$source_size" -gt 1048576 ] || { echo "the photo document is only $source_size bytes" >&2; exit 1; }
source_digest=$(sha256sum "$work/Fotos.pdf" | cut -d' ' -f1)

result=$("$vzdev" compress "$work/Fotos.pdf" "$work/out")
expect 1 "$(ls -A "$work/out" | wc -l)"
name=$(ls -A "$work/out")
[[ $name =~ $uuid_name ]] || { echo "unexpected name $name" >&2; exit 1; }
expect "file://$work/out/$name" "$(jq -r .fileURL <<<"$result")"
expect false "$(jq .keptOriginal <<<"$result")"
expect 'Ghostscript adaptive' "$(jq -r .usedStrategy <<<"$result")"
expect "20 automatic pdf" "$(jq -r '"\(.pageCount) \(.mode) \(.outputFileExtension)"' <<<"$result")"
output_size=$(stat -c %s "$work/out/$name")
expect "$output_size" "$(jq .sizeBytes <<<"$result")"
[ "$output_size" -lt "$source_size" ] || { echo "not smaller: $output_size >= $source_size" >&2; exit 1; }
expect "$(sha256sum "$work/out/$name" | cut -d' ' -f1)" "$(jq -r .outputRevision.contentDigest <<<"$result")"
expect "$source_digest $source_size" "$(jq -r '.sourceRevision | "\(.contentDigest) \(.size)"' <<<"$result")"
expect 'contentDigest device inode modificationNanoseconds size' \
  "$(jq -r '.outputRevision | keys | join(" ")' <<<"$result")"
expect "$(words "$work/Fotos.pdf")" "$(words "$work/out/$name")"
expect "$source_digest" "$(sha256sum "$work/Fotos.pdf" | cut -d' ' -f1)"
expect "" "$(find "$root" -mindepth 1 -maxdepth 1 -name '.duzad-pdf-*')"

# A one-page invoice, twice in one process, with the candidate steps.
hetzner_invoice invoice
results=$("$vzdev" compress "$work/invoice.pdf" "$work/twice" --observe --repeat 2 --keep-larger)
expect 2 "$(wc -l <<<"$results")"
expect 2 "$(ls -A "$work/twice" | wc -l)"
first=$(sed -n 1p <<<"$results")
expect 'candidateID strategySignature strategyName stage outcome outputBytes seconds' \
  "$(jq -r '.observations[0] | keys_unsorted | join(" ")' <<<"$first")"
expect generation "$(jq -r '.observations[0].stage' <<<"$first")"
[ "$(jq -r '.fileURL' <<<"$first")" != "$(sed -n 2p <<<"$results" | jq -r .fileURL)" ]

# Errors: the engine's description on stderr, exit 1; a bad option is the
# usage.
status=0
"$vzdev" compress "$work/fehlt.pdf" "$work/none" 2>"$work/err" || status=$?
expect 1 "$status"
expect 'vzdev: PDF could not be read.' "$(cat "$work/err")"
status=0
"$vzdev" compress "$work/invoice.pdf" "$work/none" --repeat 0 2>"$work/err" || status=$?
expect 1 "$status"
expect 'vzdev: usage: vzdev compress FILE OUTDIR [--mode MODE] [--keep-larger] [--observe] [--no-tools] [--repeat N]' \
  "$(cat "$work/err")"

# SIGINT while the fake Ghostscript sleeps: the run is cancelled, exit 130,
# nothing published, the run folder removed, the tool's group ended.
mkdir "$work/bin"
cp "$fake_tool" "$work/bin/gs"
candidate=$(DUZAD_GHOSTSCRIPT_PATH="$work/bin/gs" "$vzdev" plan "$work/invoice.pdf" | jq -r '.[0].id')
cat >"$work/bin/gs.behaviour" <<JSON
{"$candidate.pdf": {"log": "$work/gs.log", "sleepSeconds": 60}}
JSON
set -m
DUZAD_GHOSTSCRIPT_PATH="$work/bin/gs" "$vzdev" compress "$work/invoice.pdf" "$work/cancelled" 2>"$work/err" &
pid=$!
set +m
for _ in $(seq 600); do [ -s "$work/gs.log" ] && break; sleep 0.05; done
[ -s "$work/gs.log" ] || { echo "the fake Ghostscript never started" >&2; exit 1; }
kill -INT "$pid"
status=0
wait "$pid" || status=$?
expect 130 "$status"
expect 0 "$(ls -A "$work/cancelled" | wc -l)"
expect "" "$(find "$root" -mindepth 1 -maxdepth 1 -name '.duzad-pdf-*')"
tool_pid=$(jq .pid "$work/gs.log")
! kill -0 "$tool_pid" 2>/dev/null || { echo "the fake Ghostscript outlived the cancellation" >&2; exit 1; }

# An output folder given as a symbolic link is refused before any work:
# the fake Ghostscript, which would log its start and sleep, never runs.
mkdir "$work/real-out"
ln -s "$work/real-out" "$work/link-out"
cat >"$work/bin/gs.behaviour" <<JSON
{"$candidate.pdf": {"log": "$work/gs-link.log", "sleepSeconds": 60}}
JSON
status=0
DUZAD_GHOSTSCRIPT_PATH="$work/bin/gs" timeout 30 "$vzdev" compress "$work/invoice.pdf" "$work/link-out" \
  2>"$work/err" || status=$?
expect 1 "$status"
expect 'vzdev: Compressed PDF could not be created.' "$(cat "$work/err")"
[ ! -e "$work/gs-link.log" ] || { echo "the tool ran for an output folder that is refused" >&2; exit 1; }
expect 0 "$(ls -A "$work/real-out" | wc -l)"

# --no-tools: neither tool usable, so a pure scan without an Info creation
# date is won by the engine's own raster candidate, in the default root.
{
  echo "%!PS"
  echo "/Helvetica findfont 20 scalefont setfont"
  y=780
  for line in $(seq 20); do
    y=$((y - 34))
    echo "72 $y moveto (Position $line: $((line * 7)),00 EUR) show"
  done
  echo "showpage"
} >"$work/scan.ps"
gs -q -dNOPAUSE -dBATCH -dSAFER -r150 -sDEVICE=jpeggray -dJPEGQ=85 -sOutputFile="$work/scan.jpg" "$work/scan.ps"
img2pdf --nodate "$work/scan.jpg" -o "$work/scan.pdf"
scan_digest=$(sha256sum "$work/scan.pdf" | cut -d' ' -f1)
result=$("$vzdev" compress "$work/scan.pdf" "$work/native" --no-tools --observe)
expect 'Scan raster optimization false' "$(jq -r '"\(.usedStrategy) \(.keptOriginal)"' <<<"$result")"
# With the tools found, a Ghostscript candidate would be tried as well.
expect native "$(jq -r '[.observations[].candidateID | split("-")[0]] | unique | join(" ")' <<<"$result")"
expect 1 "$(ls -A "$work/native" | wc -l)"
expect "$(sha256sum "$work/native/"* | cut -d' ' -f1)" "$(jq -r .outputRevision.contentDigest <<<"$result")"
expect "$scan_digest" "$(sha256sum "$work/scan.pdf" | cut -d' ' -f1)"
expect "" "$(find "$XDG_CACHE_HOME/Vaderuzuze/TemporaryItems/Duzad-PDFCompression-v2" -mindepth 1 -maxdepth 1 \
  -name '.duzad-pdf-*')"
