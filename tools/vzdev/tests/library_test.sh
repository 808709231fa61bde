#!/usr/bin/env bash
# vzdev library on a real database, read back with the sqlite3 command.
set -euo pipefail
vzdev=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
db="$work/lib/library.sqlite"

"$vzdev" library save-items "$db" 3 | grep -q '^{"saved":3,'
[ "$(sqlite3 "$db" "SELECT count(*), min(state), max(state) FROM library_items")" = "3|ready|ready" ]
"$vzdev" library load-items "$db" | grep -q '^{"items":3,'

"$vzdev" library journal-steps "$work/steps.sqlite" 2 | grep -q '^{"steps":2,'
[ "$(sqlite3 "$work/steps.sqlite" "SELECT group_concat(ordinal || ':' || state, ' ') FROM filing_operation_steps")" \
  = "0:completed 1:completed" ]
[ "$(sqlite3 "$work/steps.sqlite" "SELECT kind, state FROM filing_operations")" = "document-filing|running" ]

status=0
"$vzdev" library save-items "$db" -1 2>"$work/err" || status=$?
[ "$status" -ne 0 ] && grep -q "vzdev: usage" "$work/err"
