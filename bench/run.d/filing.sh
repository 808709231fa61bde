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

# Filing from the inbox: vzdev file --data (the coordinator in vzdev-scan)
# of a 100 MiB invoice into two folders, a copy and the move, without
# compression. The reference does by hand what it proves and writes:
# sha256sum 10 times (the 9 proofs counted above for one copy and a move,
# and the fingerprint the stored-item check takes of a file with a new
# stamp), cp, mv and sync.
inbox_size=$((100 * 1024 * 1024))
inbox_dir="$work/inbox-filing"
run_dir="$inbox_dir/run"
mkdir -p "$run_dir/Eingang"
(
  cd "$inbox_dir"
  printf '%s\n' "%!PS" "/Helvetica findfont 11 scalefont setfont" \
    "72 760 moveto (Hetzner Online GmbH - Industriestr. 25 - 91710 Gunzenhausen) show" \
    "72 744 moveto (Rechnungsdatum: 05.03.2024) show" \
    "72 728 moveto (Dedicated Server AX41, Maerz 2024, Betrag 39,00 EUR) show" "showpage" >invoice.ps
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile=invoice.pdf invoice.ps
  head -c "$inbox_size" /dev/urandom >anlage.bin
  # The attachment makes the document large; its text stays one invoice.
  qpdf invoice.pdf --add-attachment anlage.bin -- doc.pdf
  rm -f anlage.bin invoice.ps invoice.pdf
)
touch -d '-1 min' "$inbox_dir/doc.pdf"
cp "$inbox_dir/doc.pdf" "$run_dir/Eingang/doc.pdf"
"$vzdev" scan --data "$run_dir/Daten" --inbox "$run_dir/Eingang" --allow-mutations --until-settled >/dev/null
cp -r "$run_dir/Daten" "$inbox_dir/Daten"

# The library as the scan left it and the document under its path again
# (a new inode: the stored-item check fingerprints it afresh); not timed.
inbox_reset() {
  rm -rf "$run_dir"
  mkdir -p "$run_dir/Eingang" "$run_dir/a" "$run_dir/b"
  cp -r "$inbox_dir/Daten" "$run_dir/Daten"
  cp "$inbox_dir/doc.pdf" "$run_dir/Eingang/doc.pdf"
  sync
}

inbox_coordinator() {
  "$vzdev" file --data "$run_dir/Daten" --source "$run_dir/Eingang/doc.pdf" --name doc.pdf \
    --to "$run_dir/a" --to "$run_dir/b" >"$inbox_dir/file.json"
}

inbox_shell() {
  local r="$run_dir"
  sha256sum "$r/Eingang/doc.pdf" "$r/Eingang/doc.pdf" "$r/Eingang/doc.pdf"
  cp "$r/Eingang/doc.pdf" "$r/a/doc.pdf"
  sha256sum "$r/Eingang/doc.pdf" "$r/a/doc.pdf" "$r/a/doc.pdf" "$r/a/doc.pdf" "$r/Eingang/doc.pdf"
  mv "$r/Eingang/doc.pdf" "$r/b/doc.pdf"
  sha256sum "$r/b/doc.pdf" "$r/b/doc.pdf"
  sync
}

inbox_median() {
  local times=() start end
  inbox_reset; "$@" >/dev/null 2>&1
  for _ in $(seq "$runs"); do
    inbox_reset
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=("$(( end - start ))")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.3f", a[int((NR+1)/2)]/1e9}'
}

echo "== filing from the inbox, 100 MiB into 2 folders (copy + move), median of $runs =="
t_inbox=$(inbox_median inbox_coordinator)
t_inbox_shell=$(inbox_median inbox_shell)
report "vzdev file --data" "$t_inbox" "sha256sum x10, cp, mv" "$t_inbox_shell"
echo "goal: at most 1.5 times the shell's time"
inbox_reset
inbox_coordinator
grep -q '"completed":true' "$inbox_dir/file.json" || echo "vzdev file --data did not complete: $(cat "$inbox_dir/file.json")"
rm -rf "$inbox_dir"
