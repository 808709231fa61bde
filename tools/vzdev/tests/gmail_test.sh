#!/usr/bin/env bash
# vzdev gmail-decode against base64, and vzdev gmail-get against curl on the
# same attachment served by fake-google with the same authority file.
set -euo pipefail
vzdev=$1
fake_google=$2
work=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null || true; rm -rf "$work"' EXIT

head -c $(((1 << 20) + 1)) /dev/urandom >"$work/bytes"
base64 -w0 "$work/bytes" | tr '+/' '-_' >"$work/padded"
tr -d '=' <"$work/padded" >"$work/unpadded"
for text in padded unpadded; do
  "$vzdev" gmail-decode "$work/$text" >"$work/decoded-$text"
  cmp "$work/bytes" "$work/decoded-$text"
done
{ head -c 100 "$work/padded"; printf '\n'; tail -c +101 "$work/padded"; } >"$work/broken"
status=0
"$vzdev" gmail-decode "$work/broken" >/dev/null 2>"$work/err" || status=$?
[ "$status" -ne 0 ] && grep -q "Gmail lieferte eine ungültige Antwort." "$work/err"

# One message with one attachment, served until the input closes.
printf '%%PDF-1.7\n' >"$work/invoice.pdf"
head -c 300000 /dev/urandom >>"$work/invoice.pdf"
size=$(stat -c %s "$work/invoice.pdf")
cat >"$work/mailbox.json" <<JSON
{"token": "token-1", "messages": [{"id": "m1", "receivedAt": 1700000001, "payload":
  {"partId": "1", "mimeType": "application/pdf", "body": {"attachmentId": "A1", "size": $size}}}],
 "attachments": [{"message": "m1", "id": "A1", "file": "$work/invoice.pdf"}]}
JSON
mkfifo "$work/input"
"$fake_google" --provider-file "$work/provider.json" --mailbox "$work/mailbox.json" <"$work/input" >"$work/out" &
fake_pid=$!
exec 3>"$work/input"
for _ in $(seq 100); do grep -q ready "$work/out" 2>/dev/null && break; sleep 0.05; done
ca=$(sed -n 's/.*"caFile":"\([^"]*\)".*/\1/p' "$work/provider.json")
port=$(sed -n 's/.*"port":\([0-9]*\).*/\1/p' "$work/provider.json")

path=messages/m1/attachments/A1
"$vzdev" gmail-get --provider "$work/provider.json" --token token-1 "$path" >"$work/get.json"
curl -sS --cacert "$ca" --connect-to "gmail.googleapis.com:443::$port" \
  --resolve "gmail.googleapis.com:$port:127.0.0.1" -H "Authorization: Bearer token-1" \
  "https://gmail.googleapis.com/gmail/v1/users/me/$path" >"$work/curl.json"
[ "$(cat "$work/get.json")" = "{\"status\":200,\"byteCount\":$(stat -c %s "$work/curl.json")}" ]
"$vzdev" gmail-get --provider "$work/provider.json" --token wrong "$path" | grep -q '^{"status":401,'

exec 3>&-
wait "$fake_pid"
[ ! -e "$ca" ]
