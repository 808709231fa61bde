# Filing a 200 MB document as 2 copies and a move, against the same proofs
# done by hand in the shell: cp twice, sha256sum 14 times (the plan's digest;
# per copy the document, the copy's source, the staged copy, the staged copy
# again before publication and the destination; for the move the document
# before preparing, before moving and at the destination), mv and sync.
# Sourced by bench/run ($vzdev, $work, $runs, report).

filing_size=$((200 * 1000 * 1000))
filing_dir="$work/filing"
mkdir -p "$filing_dir"
head -c "$filing_size" /dev/urandom >"$filing_dir/master.pdf"

# A fresh document, durable, and empty destination folders; not timed.
filing_reset() {
  rm -rf "$filing_dir/run"
  mkdir -p "$filing_dir/run/a" "$filing_dir/run/b" "$filing_dir/run/c"
  cp "$filing_dir/master.pdf" "$filing_dir/run/doc.pdf"
  sync
}

filing_engine() {
  "$vzdev" file --copy "$filing_dir/run/a/doc.pdf" --copy "$filing_dir/run/b/doc.pdf" \
    --move "$filing_dir/run/c/doc.pdf" "$filing_dir/run/doc.pdf" >"$filing_dir/engine.json"
}

# $1: the hashing command (sha256sum, or openssl's, which uses the CPU's
# SHA instructions like the engine does).
filing_shell() {
  local r="$filing_dir/run"
  $1 "$r/doc.pdf"
  cp "$r/doc.pdf" "$r/a/doc.pdf"
  cp "$r/doc.pdf" "$r/b/doc.pdf"
  $1 "$r/doc.pdf" "$r/doc.pdf" "$r/a/doc.pdf" "$r/a/doc.pdf" "$r/a/doc.pdf" \
    "$r/doc.pdf" "$r/doc.pdf" "$r/b/doc.pdf" "$r/b/doc.pdf" "$r/b/doc.pdf" \
    "$r/doc.pdf" "$r/doc.pdf"
  mv "$r/doc.pdf" "$r/c/doc.pdf"
  $1 "$r/c/doc.pdf"
  sync
}

# Median wall time of $runs runs (one warm-up), each on a fresh document.
filing_median() { timed_median "$runs" 1 filing_reset "$@"; }

echo "== filing, 200 MB as 2 copies + a move (median of $runs) =="
t_file=$(filing_median filing_engine)
t_shell=$(filing_median filing_shell sha256sum)
t_ssl=$(filing_median filing_shell "openssl dgst -sha256")
report "vzdev file" "$t_file" "cp x2, sha256sum x14, mv" "$t_shell"
report "vzdev file" "$t_file" "same with openssl dgst" "$t_ssl"
echo "goal: at most 1.3 times the shell's time"

filing_reset
filing_engine
filing_read=$(json_number bytesRead "$(cat "$filing_dir/engine.json")")
filing_state=$(sed -n 's/.*"result":{[^}]*"state":"\([a-zA-Z]*\)".*/\1/p' "$filing_dir/engine.json")
awk -v r="$filing_read" -v s="$filing_size" -v st="$filing_state" 'BEGIN {
  printf "bytes read by vzdev file: %.0f = %.3f x the document (expected 16: 14 proofs + 2 copies), result %s\n", r, r / s, st }'
rm -rf "$filing_dir"
