# The inbox window's selections and the sidebar's counts over 5,000 items in
# 50 watched folders, per evaluation. No outside program does this work;
# the figure is held against its budget of 50 ms.
# Sourced by bench/run ($build, report).

echo "== inbox window, 5,000 items in 50 folders, one evaluation =="
cmake --build "$build" --target inbox_categories_bench >/dev/null
inbox_out=$("$build/bench/inbox_categories_bench" --benchmark_format=csv --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true 2>/dev/null | grep '_median')
inbox_ms=$(awk -F, '{ printf "%.2f", $3 }' <<<"$inbox_out")
printf '%-34s %8s ms   budget %s ms\n' "filters, search and four counts" "$inbox_ms" 50
