# Sourced by bench/run. Name suggestions have no outside reference: they are
# pure functions of the text, so the figure is suggestions per second on one
# core over 1,000 invoice texts, against the goal of 2,000.
echo "== invoice name suggestions, 1,000 texts, one core =="
cmake --build "$build" --target invoice_intake_bench >/dev/null
rate=$("$build/bench/invoice_intake_bench" --benchmark_format=json --benchmark_min_time=2 2>/dev/null |
  awk -F': ' '/"suggestions_per_second"/ { gsub(/[ ,]/, "", $2); print $2; exit }')
printf '%-34s %8.0f per second   goal >= 2000   ratio to goal %s\n' "InvoiceIntake.suggest" "$rate" "$(ratio "$rate" 2000)"

echo "== InvoiceIntake.suggest on one long text (1, 2, 4 MB) =="
# CPU time is the figure to compare on a shared machine; wall time beside it.
"$build/bench/invoice_intake_bench" --benchmark_filter=SuggestLongText --benchmark_repetitions="$runs" \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
  awk -F, '$1 ~ /_median"?$/ { gsub(/"/, "", $1); sub(/_median$/, "", $1); sizes[++n] = $1; cpu[n] = $4; wall[n] = $3 }
    END { for (i = 1; i <= n; ++i) printf "%-34s %8.0f ms cpu  %8.0f ms wall   growth over 1 MB %.2f\n", sizes[i], cpu[i], wall[i], cpu[i] / cpu[1];
          print "goal: 4 MB under 500 ms, growth about linear (4 MB / 1 MB about 4)" }'
