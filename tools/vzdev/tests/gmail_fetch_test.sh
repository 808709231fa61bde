#!/usr/bin/env bash
# vzdev gmail-fetch against fake-google: the files of one pass in the order
# found, a failing pass with its German message, and a second pass that
# meets only what it already has.
set -euo pipefail
vzdev=$1
fake_google=$2
work=$(mktemp -d)
fakes=()
cleanup() {
  for fd in 3 4; do eval "exec $fd>&-" 2>/dev/null || true; done
  for pid in "${fakes[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

expect() { # expected actual
  [ "$1" = "$2" ] || { printf 'expected %s\n     got %s\n' "$1" "$2" >&2; exit 1; }
}

start_fake() { # name mailbox fd
  mkfifo "$work/$1.input"
  "$fake_google" --provider-file "$work/$1.json" --mailbox "$2" <"$work/$1.input" >"$work/$1.out" &
  fakes+=($!)
  eval "exec $3>\"$work/$1.input\""
  for _ in $(seq 200); do grep -q ready "$work/$1.out" 2>/dev/null && break; sleep 0.05; done
}

fetch() { # name, then more arguments
  local name=$1
  shift
  "$vzdev" gmail-fetch --store "$work/$name/Daten/mail-intake.sqlite" --into "$work/$name/Gmail" \
    --client-id 123-abc.apps.googleusercontent.com --activated-at 1700000000 --provider "$work/$name.json" "$@"
}

# Three attachments in two messages.
for name in a1 a2 b1; do
  { printf '%%PDF-1.7\n'; head -c $((20000 + RANDOM)) /dev/urandom; } >"$work/$name.pdf"
done
part() { # attachment-id file
  printf '{"partId": "%s", "mimeType": "application/pdf", "filename": "x.pdf", "body": {"attachmentId": "%s", "size": %s}}' \
    "$1" "$1" "$(stat -c %s "$2")"
}
cat >"$work/mailbox.json" <<JSON
{"messages": [
  {"id": "m1", "receivedAt": 1700000001, "payload": {"mimeType": "multipart/mixed", "parts": [
    $(part A1 "$work/a1.pdf"), $(part A2 "$work/a2.pdf")]}},
  {"id": "m2", "receivedAt": 1700000002, "payload": $(part B1 "$work/b1.pdf")}],
 "attachments": [{"message": "m1", "id": "A1", "file": "$work/a1.pdf"},
                 {"message": "m1", "id": "A2", "file": "$work/a2.pdf"},
                 {"message": "m2", "id": "B1", "file": "$work/b1.pdf"}]}
JSON
start_fake post "$work/mailbox.json" 3

fetch post >"$work/first.json"
expect 3 "$(jq '.files | length' "$work/first.json")"
expect 0 "$(jq .skipped "$work/first.json")"
expect false "$(jq .hasMore "$work/first.json")"
i=0
for name in a1 a2 b1; do
  file=$(jq -r ".files[$i]" "$work/first.json")
  cmp "$work/$name.pdf" "$file"
  [[ $(basename "$file") =~ ^gmail-[0-9a-f]{64}\.pdf$ ]]
  expect 600 "$(stat -c %a "$file")"
  i=$((i + 1))
done

# Nothing new: the files still there, each met once more as skipped.
rm "$(jq -r '.files[1]' "$work/first.json")"
fetch post >"$work/second.json"
expect "$(jq -c '[.files[0], .files[2]]' "$work/first.json")" "$(jq -c .files "$work/second.json")"
expect 3 "$(jq .skipped "$work/second.json")"

# A page of 26 messages is over the budget.
cat >"$work/crowded.json" <<JSON
{"scenario": {"receivedAt": 1700000001, "pageSizes": [26],
  "messages": [$(for i in $(seq 26); do printf '{"id": "m%s", "pdfs": [100]}' "$i"; [ "$i" -lt 26 ] && printf ','; done)]}}
JSON
start_fake crowded "$work/crowded.json" 4
status=0
fetch crowded >"$work/crowded.out" 2>"$work/crowded.err" || status=$?
expect 1 "$status"
grep -q "Das begrenzte Gmail-Importbudget wurde erreicht." "$work/crowded.err"
expect "" "$(cat "$work/crowded.out")"

# Wrong use says how.
status=0
"$vzdev" gmail-fetch --store "$work/x.sqlite" 2>"$work/usage.err" || status=$?
expect 1 "$status"
grep -q "usage: vzdev gmail-fetch" "$work/usage.err"
