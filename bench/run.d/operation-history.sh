# The operation history screen's first paint (snapshot on the worker, list
# and detail built, one paint) over 10,000 filing operations of 3 steps and
# 5,000 rename entries, against sqlite3 selecting the same rows from the
# same library.sqlite.
# Sourced by bench/run ($build, report).

echo "== operation history, 10,000 filings x 3 steps + 5,000 renames, first paint =="
cmake --build "$build" --target operation_history_bench >/dev/null
history_dir=$(mktemp -d)
export VZ_HISTORY_BENCH_LIBRARY="$history_dir"
history_csv=$("$build/bench/operation_history_bench" --benchmark_format=csv 2>/dev/null)
history_ms=$(grep 'FirstPaint' <<<"$history_csv" | awk -F, '{ printf "%.1f", $3 }')
snapshot_ms=$(grep 'Snapshot' <<<"$history_csv" | awk -F, '{ printf "%.1f", $3 }')
sqlite_start=$(date +%s%N)
sqlite3 "$history_dir/library.sqlite" \
  "SELECT payload FROM filing_operations; SELECT payload FROM filing_operation_steps; SELECT payload FROM rename_journal_entries;" \
  >/dev/null
sqlite_end=$(date +%s%N)
sqlite_ms=$(awk -v a="$sqlite_start" -v b="$sqlite_end" 'BEGIN { printf "%.1f", (b - a) / 1e6 }')
ratio=$(awk -v a="$history_ms" -v b="$sqlite_ms" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }')
printf '%-34s %8s ms   sqlite3 %s ms   ratio %s\n' "load and first paint" "$history_ms" "$sqlite_ms" "$ratio"
printf '%-34s %8s ms   (the coordinator'"'"'s snapshot alone)\n' "of which the snapshot" "$snapshot_ms"
rm -rf "$history_dir"
unset VZ_HISTORY_BENCH_LIBRARY
