# The named-destination inventory of a document with 4,096 named destinations
# and 4,096 link annotations that use them (bench/destination_inventory_bench):
# wall time per scenario and the peak memory of the process, against opening
# the document alone. Sourced by bench/run ($build).

echo "== destination inventory, 4,096 named destinations and 4,096 links =="
cmake --build "$build" --target destination_inventory_bench >/dev/null
destinations_bench="$build/bench/destination_inventory_bench"
"$destinations_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
  grep -E "_median|limited|destinations" || true
for scenario in BM_OpenDocument BM_WholeInventoryUntilItsBudget BM_EachLinkDestinationOnAFreshInstance; do
  echo "peak RSS, $scenario: $(peak_kib "$destinations_bench" --benchmark_filter="^$scenario\$") KiB"
done
