# The private-annotation fingerprint of two 60 MiB Flate streams
# (bench/annotation_extension_bench) against sha256sum over the same 120 MiB
# of decoded bytes, and its peak memory above opening the document alone:
# the payloads are decoded one at a time, so the growth must stay below two
# streams' 64 MiB limit. Sourced by bench/run ($build, $runs, report, peak_kib).

echo "== annotation extension fingerprint, two 60 MiB Flate streams (median of $runs) =="
cmake --build "$build" --target annotation_extension_bench >/dev/null
extension_bench="$build/bench/annotation_extension_bench"
t_fingerprint=$("$extension_bench" --benchmark_filter='^BM_FingerprintTwoSixtyMiBPayloads$' \
  --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
  awk -F, '/_median/ { printf "%.3f", $3 / 1000 }')
t_sha=$(median_seconds sh -c "head -c $((120 << 20)) /dev/zero | sha256sum")
report "extension fingerprint" "$t_fingerprint" "sha256sum of 120 MiB" "$t_sha"
open_kib=$(peak_kib "$extension_bench" --benchmark_filter='^BM_OpenDocument$')
fingerprint_kib=$(peak_kib "$extension_bench" --benchmark_filter='^BM_FingerprintTwoSixtyMiBPayloads$')
echo "peak RSS: opening $open_kib KiB, fingerprint $fingerprint_kib KiB," \
  "growth $((fingerprint_kib - open_kib)) KiB (goal: below 131072 KiB)"
