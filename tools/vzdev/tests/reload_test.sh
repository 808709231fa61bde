#!/usr/bin/env bash
# vzdev library seed-reload and vzdev reload on a real database: the seeded
# operations read back with the sqlite3 command, and a reload that publishes
# every item and leaves the settled operations' items as they were.
set -euo pipefail
vzdev=$1
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
db="$work/lib/library.sqlite"

"$vzdev" library seed-reload "$db" 20 5 3 | grep -q '^{"items":20,"filed":5,"renamed":3,'
expect "5|completed" "$(sqlite3 "$db" "SELECT count(*), state FROM filing_operations")"
expect "3|completed" "$(sqlite3 "$db" "SELECT count(*), state FROM rename_journal_entries")"
expect "completed|8
ready|12" "$(sqlite3 "$db" "SELECT state, count(*) FROM library_items GROUP BY state ORDER BY state")"
before=$(sqlite3 "$db" "SELECT id, state, payload FROM library_items ORDER BY id")

out=$("$vzdev" reload "$db")
[[ "$out" =~ ^\{\"items\":20,\"seconds\":[0-9.e-]+\}$ ]] || { echo "unexpected: $out" >&2; exit 1; }
expect "$before" "$(sqlite3 "$db" "SELECT id, state, payload FROM library_items ORDER BY id")"

status=0
"$vzdev" library seed-reload "$db" 2 2 1 2>"$work/err" || status=$?
[ "$status" -ne 0 ] && grep -q "vzdev: usage" "$work/err"
"$vzdev" reload 2>"$work/err" && exit 1
grep -q "usage: vzdev reload DATABASE" "$work/err"
