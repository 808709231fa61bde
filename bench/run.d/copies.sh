# Sourced by bench/run: the exact-copy candidates of 200 PDFs of 1 MiB each
# in two inbox folders (every document once in each folder), listed by the
# application's coordinator: two stamp readings and one full hash per file.
# The reference is sha256sum of the same 200 files, in the same run.
if [[ "$vzdev_usage" != *"vzdev copies"* ]]; then
  echo "== exact copies: skipped (vzdev built without the application) =="
  return 0
fi

copies_dir="$work/copies"
mkdir -p "$copies_dir/Eingang" "$copies_dir/Post"
for n in $(seq -w 1 100); do
  { printf '%%PDF-1.4\n'; head -c $((1 << 20)) /dev/urandom; } >"$copies_dir/Eingang/rechnung-$n.pdf"
  cp "$copies_dir/Eingang/rechnung-$n.pdf" "$copies_dir/Post/kopie-$n.pdf"
done
# One pass records the files as items of the two folders (their first scan).
"$vzdev" scan --data "$copies_dir/Daten" --inbox "$copies_dir/Eingang" --inbox "$copies_dir/Post" >/dev/null

echo "== exact-copy candidates, 200 PDFs of 1 MiB in two inbox folders (median of $runs) =="
copies_out=$("$vzdev" copies --data "$copies_dir/Daten")
copies_found=$(grep -o '"revision"' <<<"$copies_out" | wc -l)
copies_distinct=$(grep -o '"revision":"[^"]*"' <<<"$copies_out" | sort -u | wc -l)
# The seconds of the listing alone, as vzdev reports them.
copies_once() { json_number seconds "$("$vzdev" copies --data "$copies_dir/Daten")"; }
copies_times=()
for _ in $(seq "$runs"); do copies_times+=("$(copies_once)"); done
t_copies=$(printf '%s\n' "${copies_times[@]}" | median)
t_sha=$(median_seconds sha256sum "$copies_dir"/Eingang/*.pdf "$copies_dir"/Post/*.pdf)
report "exactCopyCandidates(), 200 files" "$t_copies" "sha256sum of the files" "$t_sha"
echo "candidates: $copies_found, revisions: $copies_distinct"
echo "goal: at most 1.3 times sha256sum ($(awk -v r="$(ratio "$t_copies" "$t_sha")" \
  'BEGIN { print (r <= 1.3 ? "met" : "MISSED") }'))"
