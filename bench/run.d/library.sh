# The document library on a real database: saving 10,000 items one
# transaction each, reloading them, and journalling filing steps, per
# operation, against the sqlite3 command running the same kind of
# statements (one autocommit upsert per item, the same SELECT, four
# upserts per step). A reload of 10,000 items must stay under 0.5 s.
# Sourced by bench/run ($vzdev, $work, $runs, report).

library_items=10000
library_steps=200
library_dir="$work/library"
mkdir -p "$library_dir"

# The reference: one upsert per row with a payload of the same size.
library_reference_sql() { # rows statements-per-row
  awk -v n="$1" -v k="$2" 'BEGIN {
    pad = sprintf("%700s", ""); gsub(/ /, "x", pad)
    print "CREATE TABLE IF NOT EXISTS t (id TEXT PRIMARY KEY, source_path TEXT NOT NULL UNIQUE, state TEXT NOT NULL, payload BLOB NOT NULL);"
    for (i = 0; i < n; i++) for (j = 0; j < k; j++)
      printf "INSERT INTO t VALUES (%d, %d, \"s%d\", CAST(\"%s\" AS BLOB)) ON CONFLICT(id) DO UPDATE SET state = excluded.state, payload = excluded.payload;\n", i, i, j, pad
  }'
}

echo "== document library, $library_items items, $library_steps filing steps =="
rm -f "$library_dir"/*.sqlite*
out=$("$vzdev" library save-items "$library_dir/library.sqlite" "$library_items")
t_save=$(json_number secondsPerItem "$out")
library_reference_sql "$library_items" 1 >"$library_dir/save.sql"
start=$(date +%s%N)
sqlite3 "$library_dir/reference.sqlite" <"$library_dir/save.sql"
end=$(date +%s%N)
t_save_ref=$(awk -v ns=$((end - start)) -v n="$library_items" 'BEGIN { printf "%.6f", ns / 1e9 / n }')
report "saveItem, per item" "$t_save" "sqlite3 upsert per row" "$t_save_ref"

t_load=$(median_seconds "$vzdev" library load-items "$library_dir/library.sqlite")
t_load_ref=$(median_seconds sqlite3 "$library_dir/library.sqlite" "SELECT payload FROM library_items ORDER BY source_path")
report "reload of $library_items items" "$t_load" "sqlite3 SELECT" "$t_load_ref"
echo "goal: reload of $library_items items under 0.5 s ($(awk -v t="$t_load" 'BEGIN { print (t < 0.5 ? "met" : "MISSED") }'))"
# The same store reading again with nothing changed: every item is reused,
# none decoded (first read and reload in one process, so one load hits both).
out=$("$vzdev" library load-items "$library_dir/library.sqlite")
report "reload, nothing changed" "$(json_number reloadSeconds "$out")" "first read, all decoded" "$(json_number seconds "$out")"

out=$("$vzdev" library journal-steps "$library_dir/journal.sqlite" "$library_steps")
t_step=$(json_number secondsPerStep "$out")
library_reference_sql "$library_steps" 4 >"$library_dir/steps.sql"
start=$(date +%s%N)
sqlite3 "$library_dir/reference-steps.sqlite" <"$library_dir/steps.sql"
end=$(date +%s%N)
t_step_ref=$(awk -v ns=$((end - start)) -v n="$library_steps" 'BEGIN { printf "%.6f", ns / 1e9 / n }')
report "journal writes of one step" "$t_step" "sqlite3 4 upserts" "$t_step_ref"
