# Sourced by bench/run: one reload of the coordinator (recovery of
# interrupted operations, then the four published lists) over a library of
# 10,000 items, 1,000 of which name completed filing operations and 200
# completed rename operations. The reference is the sqlite3 command on the
# same file doing the same reads (items twice, operations, rename entries)
# and the store's single-row upsert of each filed item, each in its own
# transaction, with the store's journal mode and synchronous setting.
if [[ "$vzdev_usage" != *"vzdev reload"* ]]; then
  echo "== reload: skipped (vzdev built without the application) =="
  return 0
fi

reload_items=10000
reload_filed=1000
reload_renamed=200
reload_dir="$work/reload"
mkdir -p "$reload_dir"
reload_db="$reload_dir/library.sqlite"
"$vzdev" library seed-reload "$reload_db" "$reload_items" "$reload_filed" "$reload_renamed" >/dev/null

echo "== reload, $reload_items items ($reload_filed filed, $reload_renamed renamed; median of $runs) =="

# The seconds of the reload call alone, as vzdev reports them.
reload_once() { json_number seconds "$("$vzdev" reload "$reload_db")"; }
reload_once >/dev/null
reload_times=()
for _ in $(seq "$runs"); do reload_times+=("$(reload_once)"); done
t_reload=$(printf '%s\n' "${reload_times[@]}" | median)

# The store sets neither pragma: the file's journal mode and SQLite's
# default synchronous level (FULL).
journal_mode=$(sqlite3 "$reload_db" "PRAGMA journal_mode")
{
  echo "PRAGMA journal_mode = $journal_mode;"
  echo "PRAGMA synchronous = FULL;"
  echo "SELECT payload FROM library_items ORDER BY source_path;"
  echo "SELECT payload FROM filing_operations ORDER BY created_at;"
  echo "SELECT payload FROM rename_journal_entries ORDER BY rowid;"
  # The store's own upsert of each filed item, with the values it holds.
  sqlite3 "$reload_db" "SELECT i.id FROM library_items i JOIN filing_operations o
                        ON json_extract(CAST(i.payload AS TEXT), '$.operationID') = o.id" |
    awk '{ printf "BEGIN; INSERT INTO library_items (id, root_id, source_path, state, payload) " \
                  "SELECT id, root_id, source_path, state, payload FROM library_items WHERE id = '\''%s'\'' " \
                  "ON CONFLICT(id) DO UPDATE SET root_id = excluded.root_id, source_path = excluded.source_path, " \
                  "state = excluded.state, payload = excluded.payload; COMMIT;\n", $1 }'
  echo "SELECT payload FROM library_items ORDER BY source_path;"
} >"$reload_dir/reference.sql"
reference_reload() { sqlite3 "$reload_db" <"$reload_dir/reference.sql"; }
t_reference=$(median_seconds reference_reload)
report "reload of $reload_items items" "$t_reload" "sqlite3 reads + $reload_filed upd." "$t_reference"
echo "goal: at most 2 times the reference ($(awk -v r="$(ratio "$t_reload" "$t_reference")" \
  'BEGIN { print (r <= 2 ? "met" : "MISSED") }'))"

# Every reload writes each item of a stored operation again, changed or
# not; a trigger on a copy counts the item rows one reload writes.
cp "$reload_db" "$reload_dir/counted.sqlite"
sqlite3 "$reload_dir/counted.sqlite" "CREATE TABLE item_writes (id TEXT);
  CREATE TRIGGER counted_update AFTER UPDATE ON library_items BEGIN INSERT INTO item_writes VALUES (NEW.id); END;
  CREATE TRIGGER counted_insert AFTER INSERT ON library_items BEGIN INSERT INTO item_writes VALUES (NEW.id); END;"
"$vzdev" reload "$reload_dir/counted.sqlite" >/dev/null
echo "items written by one reload: $(sqlite3 "$reload_dir/counted.sqlite" "SELECT count(*) FROM item_writes")" \
  "(journal mode $journal_mode, synchronous FULL)"
