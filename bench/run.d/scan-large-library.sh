# Sourced by bench/run: 1,000 new invoices (distinct copies of the fixture
# invoices) taken in by `vzdev scan --until-settled`, once into an empty
# library and once into a library that already holds 10,000 items; and one
# pass with an empty inbox over the 10,000 items, beside the sqlite3 command
# reading the same rows.
large_fixtures=("$fixtures"/invoices/*.pdf)
if [[ "$vzdev_usage" != *"vzdev scan"* ]] || [ ! -e "${large_fixtures[0]}" ]; then
  echo "== large library scan: skipped (no application in vzdev, or no fixtures in $fixtures/invoices) =="
  return 0
fi
large_runs=${LARGE_LIBRARY_RUNS:-3}
large_items=10000
large_new=1000

echo "== $large_new new invoices into an empty library and into one of $large_items items (median of $large_runs) =="
mkdir -p "$work/large-inbox" "$work/large-empty-inbox" "$work/large-base"
for i in $(seq "$large_new"); do
  source_pdf=${large_fixtures[$(( (i - 1) % ${#large_fixtures[@]} ))]}
  # A comment after the end marker: every copy reads like its original but
  # is a file of its own.
  { cat "$source_pdf"; printf '\n%% copy %d\n' "$i"; } >"$work/large-inbox/rechnung-$i.pdf"
done
touch -d '-1 min' "$work/large-inbox"/*.pdf
"$vzdev" library save-items "$work/large-base/library.sqlite" "$large_items" >/dev/null

scan_into() { # empty|large inbox-folder
  rm -rf "$work/large-data"
  mkdir -p "$work/large-data"
  [ "$1" = large ] && cp "$work/large-base/library.sqlite" "$work/large-data/library.sqlite"
  "$vzdev" scan --data "$work/large-data" --inbox "$2" --until-settled
}
large_median() { timed_median "$large_runs" 0 : "$@"; }
# The CPU time (user + sys, seconds) of one run: on a shared machine the
# wall time also measures the others' load.
cpu_seconds() {
  local TIMEFORMAT='%U %S'
  { time "$@" >/dev/null 2>&1; } 2>"$work/large-cpu"
  awk '{ printf "%.2f", $1 + $2 }' "$work/large-cpu"
}
# Alternated, so that a change in the machine's load hits both alike.
t_empty_lib=$(large_median scan_into empty "$work/large-inbox")
t_large_lib=$(large_median scan_into large "$work/large-inbox")
report "into $large_items items" "$t_large_lib" "into an empty library" "$t_empty_lib"
peak=$(peak_kib bash -c "$(declare -f scan_into); work='$work'; vzdev='$vzdev'; scan_into large '$work/large-inbox'")
echo "peak RSS into $large_items items: $((peak / 1024)) MiB"
c_empty_lib=$(cpu_seconds scan_into empty "$work/large-inbox")
c_large_lib=$(cpu_seconds scan_into large "$work/large-inbox")
echo "CPU time (one run each): into $large_items items ${c_large_lib}s, into an empty library ${c_empty_lib}s"

# One pass (the whole command: start, pass, printing the items): the inbox
# is empty, the library already holds everything.
scan_into large "$work/large-empty-inbox" >/dev/null 2>&1
one_pass() { "$vzdev" scan --data "$work/large-data" --inbox "$work/large-empty-inbox"; }
t_pass=$(median_seconds one_pass)
t_rows=$(median_seconds sqlite3 "$work/large-data/library.sqlite" "SELECT id, payload FROM library_items ORDER BY source_path")
report "one pass, empty inbox" "$t_pass" "sqlite3 reading the rows" "$t_rows"
echo "CPU time of one pass: $(cpu_seconds one_pass)s"
echo "goal: ratio into $large_items items at most 1.2; peak RSS under 300 MiB; one pass under 0.2 s"
rm -rf "$work/large-data" "$work/large-inbox" "$work/large-base"
