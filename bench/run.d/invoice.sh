# Sourced by bench/run. Name suggestions have no outside reference: they are
# pure functions of the text, so the figure is suggestions per second on one
# core over 1,000 invoice texts, against the goal of 2,000.
echo "== invoice name suggestions, 1,000 texts, one core =="
cmake --build "$build" --target invoice_intake_bench >/dev/null
rate=$("$build/bench/invoice_intake_bench" --benchmark_format=json --benchmark_min_time=2 2>/dev/null |
  awk -F': ' '/"suggestions_per_second"/ { gsub(/[ ,]/, "", $2); print $2; exit }')
printf '%-34s %8.0f per second   goal >= 2000   ratio to goal %s\n' "InvoiceIntake.suggest" "$rate" "$(ratio "$rate" 2000)"
