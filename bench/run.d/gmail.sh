# Sourced by bench/run: the Gmail intake's attachment decoder on a 10 MiB
# attachment (13,981,016 bytes of base64url text) against tr and base64 -d,
# with its peak memory; and one download of that attachment through the
# HTTPS transport from fake-google against curl with the same authority.
fake_google="$build/packages/mail-intake/fake-google"
if ! cmake --build "$build" --target fake-google >/dev/null 2>&1 || [ ! -x "$fake_google" ]; then
  echo "== gmail: skipped (fake-google is built only with the tests) =="
  return 0
fi

gmail_dir="$work/gmail"
mkdir -p "$gmail_dir"
{ printf '%%PDF-1.7\n'; head -c $((10 * 1024 * 1024 - 9)) /dev/urandom; } >"$gmail_dir/attachment.pdf"
base64 -w0 "$gmail_dir/attachment.pdf" | tr '+/' '-_' >"$gmail_dir/attachment.txt"

echo "== gmail: base64url decode of a 10 MiB attachment (median of $runs) =="
t_decode=$(median_seconds "$vzdev" gmail-decode "$gmail_dir/attachment.txt")
t_base64=$(median_seconds bash -c "tr '_-' '/+' <'$gmail_dir/attachment.txt' | base64 -d")
report "vzdev gmail-decode" "$t_decode" "tr | base64 -d" "$t_base64"
"$vzdev" gmail-decode "$gmail_dir/attachment.txt" | cmp - "$gmail_dir/attachment.pdf"
decode_peak=$(peak_kib "$vzdev" gmail-decode "$gmail_dir/attachment.txt")
: >"$gmail_dir/empty.txt"
idle_peak=$(peak_kib "$vzdev" gmail-decode "$gmail_dir/empty.txt")
awk -v p="$decode_peak" -v i="$idle_peak" 'BEGIN {
  printf "peak memory of vzdev gmail-decode: %.1f MiB (the program alone: %.1f MiB)\n", p / 1024, i / 1024 }'
echo "goal: at most 1.5 times the reference's time, peak memory under 40 MiB"

size=$(stat -c %s "$gmail_dir/attachment.pdf")
cat >"$gmail_dir/mailbox.json" <<JSON
{"token": "bench-token", "messages": [{"id": "m1", "receivedAt": 1700000001, "payload":
  {"partId": "1", "mimeType": "application/pdf", "body": {"attachmentId": "A1", "size": $size}}}],
 "attachments": [{"message": "m1", "id": "A1", "file": "$gmail_dir/attachment.pdf"}]}
JSON
mkfifo "$gmail_dir/input"
"$fake_google" --provider-file "$gmail_dir/provider.json" --mailbox "$gmail_dir/mailbox.json" \
  <"$gmail_dir/input" >"$gmail_dir/out" &
gmail_fake_pid=$!
exec 4>"$gmail_dir/input"
for _ in $(seq 200); do grep -q ready "$gmail_dir/out" 2>/dev/null && break; sleep 0.05; done
gmail_ca=$(sed -n 's/.*"caFile":"\([^"]*\)".*/\1/p' "$gmail_dir/provider.json")
gmail_port=$(sed -n 's/.*"port":\([0-9]*\).*/\1/p' "$gmail_dir/provider.json")
gmail_path=messages/m1/attachments/A1

echo "== gmail: one download of the 10 MiB attachment (14 MB of JSON) from fake-google (median of $runs) =="
t_get=$(median_seconds "$vzdev" gmail-get --provider "$gmail_dir/provider.json" --token bench-token "$gmail_path")
t_curl=$(median_seconds curl -sS -o /dev/null --cacert "$gmail_ca" \
  --connect-to "gmail.googleapis.com:443::$gmail_port" --resolve "gmail.googleapis.com:$gmail_port:127.0.0.1" \
  -H "Authorization: Bearer bench-token" "https://gmail.googleapis.com/gmail/v1/users/me/$gmail_path")
report "vzdev gmail-get" "$t_get" "curl, same authority" "$t_curl"
"$vzdev" gmail-get --provider "$gmail_dir/provider.json" --token bench-token "$gmail_path"

exec 4>&-
wait "$gmail_fake_pid"
rm -rf "$gmail_dir"

# One import pass of 50 attachments of 1 MiB (two list pages, 50 messages,
# 50 downloads, 50 files written and synced) by vzdev gmail-fetch, against
# curl fetching the same 50 replies and, for each, base64 -d, sha256sum and
# dd conv=fsync.
gmail_dir="$work/gmail-pass"
mkdir -p "$gmail_dir"
{
  printf '{"scenario": {"receivedAt": 1700000001, "messages": ['
  for i in $(seq 50); do printf '{"id": "m%s", "pdfs": [1048576]}' "$i"; [ "$i" -lt 50 ] && printf ','; done
  printf ']}}\n'
} >"$gmail_dir/mailbox.json"
mkfifo "$gmail_dir/input"
"$fake_google" --provider-file "$gmail_dir/provider.json" --mailbox "$gmail_dir/mailbox.json" \
  <"$gmail_dir/input" >"$gmail_dir/out" &
gmail_fake_pid=$!
exec 4>"$gmail_dir/input"
for _ in $(seq 200); do grep -q ready "$gmail_dir/out" 2>/dev/null && break; sleep 0.05; done
gmail_ca=$(sed -n 's/.*"caFile":"\([^"]*\)".*/\1/p' "$gmail_dir/provider.json")
gmail_port=$(sed -n 's/.*"port":\([0-9]*\).*/\1/p' "$gmail_dir/provider.json")

cat >"$gmail_dir/pass.sh" <<SH
rm -rf "$gmail_dir/pass" && "$vzdev" gmail-fetch --store "$gmail_dir/pass/mail-intake.sqlite" \
  --into "$gmail_dir/pass/Gmail" --client-id 123-abc.apps.googleusercontent.com --activated-at 1700000000 \
  --provider "$gmail_dir/provider.json"
SH
{
  echo "rm -rf '$gmail_dir/ref' && mkdir -p '$gmail_dir/ref' && cd '$gmail_dir/ref'"
  printf 'curl -sS --fail --cacert %q --connect-to gmail.googleapis.com:443::%s --resolve gmail.googleapis.com:%s:127.0.0.1 -H "Authorization: Bearer fake-access-token"' \
    "$gmail_ca" "$gmail_port" "$gmail_port"
  for i in $(seq 50); do
    printf ' -o reply%s https://gmail.googleapis.com/gmail/v1/users/me/messages/m%s/attachments/m%s-pdf0' "$i" "$i" "$i"
  done
  echo
  echo 'for i in $(seq 50); do'
  echo '  jq -r .data reply$i | tr "_-" "/+" | base64 -d >bytes$i && sha256sum bytes$i >/dev/null'
  echo '  dd if=bytes$i of=saved$i conv=fsync status=none'
  echo 'done'
} >"$gmail_dir/reference.sh"

echo "== gmail: one pass saving 50 attachments of 1 MiB from fake-google (median of $runs) =="
bash "$gmail_dir/pass.sh" | jq -e '.files | length == 50' >/dev/null
t_pass=$(median_seconds bash "$gmail_dir/pass.sh")
t_ref=$(median_seconds bash "$gmail_dir/reference.sh")
report "vzdev gmail-fetch" "$t_pass" "curl, base64, sha256, dd" "$t_ref"
pass_kib=$( { /usr/bin/time -f %M bash -c "rm -rf '$gmail_dir/pass'; exec \"$vzdev\" gmail-fetch --store '$gmail_dir/pass/mail-intake.sqlite' --into '$gmail_dir/pass/Gmail' --client-id 123-abc.apps.googleusercontent.com --activated-at 1700000000 --provider '$gmail_dir/provider.json'" >/dev/null; } 2>&1 | tail -1)
awk -v p="$pass_kib" 'BEGIN { printf "peak memory of vzdev gmail-fetch: %.1f MiB\n", p / 1024 }'
echo "goal: at most 1.5 times the reference's time and at most 5 s, peak memory under 120 MiB"

exec 4>&-
wait "$gmail_fake_pid"
rm -rf "$gmail_dir"
