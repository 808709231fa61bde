#!/usr/bin/env bash
# Every vzdev command that reloads the library, with the name of the
# library's lock file taken by a folder, so that the reload fails: each ends
# within 10 s with a non-zero code and the error's text, instead of waiting
# for ever on the failed coroutine.
set -euo pipefail
vzdev=$1
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

mkdir -p "$work/Eingang" "$work/Heim/Eingang"
data=$work/Daten
"$vzdev" scan --data "$data" --inbox "$work/Eingang" >/dev/null
rm "$data/library.sqlite.journal-lock"
mkdir "$data/library.sqlite.journal-lock"
other=$work/Daten2
mkdir -p "$other/library.sqlite.journal-lock"

fails_within_ten_seconds() { # command arguments...
  local status=0
  timeout -k 2 10 "$vzdev" "$@" >"$work/out" 2>"$work/err" || status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "vzdev $1 did not end within 10 s" >&2
    exit 1
  fi
  [ "$status" -ne 0 ] || { echo "vzdev $1 succeeded: $(cat "$work/out")" >&2; exit 1; }
  grep -Eq "Ist ein Verzeichnis|Is a directory" "$work/err" ||
    { echo "vzdev $1 without the error's text: $(cat "$work/err")" >&2; exit 1; }
}

fails_within_ten_seconds reload "$data/library.sqlite"
fails_within_ten_seconds file --data "$data" --source "$work/Eingang/Rechnung.pdf"
fails_within_ten_seconds history --data "$data"
fails_within_ten_seconds copies --data "$data"
fails_within_ten_seconds profile --data "$data" --remove 3F2504E0-4F89-11D3-9A0C-0305E82C3301
fails_within_ten_seconds analyze --data "$data" --source "$work/Eingang/Rechnung.pdf" --agent /bin/false
fails_within_ten_seconds scan --data "$data" --inbox "$work/Eingang"
fails_within_ten_seconds discover --pass "$work/Heim" "$other" 1
grep -q "^vzdev: reload: " "$work/err"
