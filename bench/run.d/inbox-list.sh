# The inbox window's item list over 500 comparisons and 1,500 other items,
# with the real rows: the list's build after a reload, and a reload that
# changes one item (rows made, target checks started, each on a worker
# thread of its own). No outside program does this work; the figures are
# held against the budget of 200 ms and one worker thread.
# Sourced by bench/run ($build).

echo "== inbox list, 500 comparisons and 1,500 other items =="
cmake --build "$build" --target inbox_list_bench >/dev/null
# One benchmark at a time: their counters differ, which CSV cannot hold.
list_run() { # filter
  QT_QPA_PLATFORM=offscreen "$build/bench/inbox_list_bench" --benchmark_format=csv --benchmark_filter="$1" \
    2>/dev/null | grep '^"BM_'
}
build_out=$(list_run BuildTheList)
reload_out=$(list_run AReload)
printf '%-34s %8s ms   budget %s ms   rows made %s\n' "list built after a reload" \
  "$(awk -F, '{ printf "%.1f", $3 }' <<<"$build_out")" 200 "$(awk -F, '{ print $13 }' <<<"$build_out")"
printf '%-34s %8s ms   rows made %s, target checks %s per reload (budget 1)\n' "reload that changes one item" \
  "$(awk -F, '{ printf "%.1f", $3 }' <<<"$reload_out")" "$(awk -F, '{ print $12 }' <<<"$reload_out")" \
  "$(awk -F, '{ print $11 }' <<<"$reload_out")"
