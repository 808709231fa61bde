# The tagged structure text of a document whose tree just fits the large
# budget of the semantic inventory (43,689 paragraphs, 262,140 nodes) and of
# one just over it (bench/tagged_structure_bench): wall time per scenario and
# the peak memory of the process, against opening the document and against
# qpdf reading every object's entries once. Sourced by bench/run ($build).

echo "== tagged structure text, 43,689 paragraphs (just inside the large budget) and one more =="
cmake --build "$build" --target tagged_structure_bench >/dev/null
structure_bench="$build/bench/tagged_structure_bench"
"$structure_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
  grep -E "_median" || true
for scenario in BM_OpenDocument BM_QpdfReadsEveryObjectOnce BM_TaggedStructureJustInsideTheBudget \
  BM_TaggedStructureJustOverTheBudget; do
  echo "peak RSS, $scenario: $(peak_kib "$structure_bench" --benchmark_filter="^$scenario\$") KiB"
done
