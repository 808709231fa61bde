# Sourced by bench/run ($build, $work, $fixtures, $runs, report): the
# document inspector. Its preview's first page of a real invoice against
# pdftoppm drawing the same page at the same size (the long side 420 px),
# and a save of a 100 MB prepared copy (three whole-file hashes and one
# copy) against cp and three sha256sum runs over the same file.
if [ ! -d "$fixtures/invoices" ]; then
  echo "== document inspector: skipped (no $fixtures/invoices) =="
  return 0
fi
cmake --build "$build" --target inspector_bench >/dev/null
inspector_dir="$work/inspector"
mkdir -p "$inspector_dir"
inspector_pdf=$(ls "$fixtures"/invoices/*.pdf | head -n 1)
{ printf '%%PDF-1.4\n'; head -c $((100 * 1000 * 1000)) /dev/urandom; } >"$inspector_dir/large.pdf"

echo "== document inspector: first preview page, save of a 100 MB copy =="
inspector_csv=$(VZ_INSPECTOR_BENCH_PDF="$inspector_pdf" VZ_INSPECTOR_BENCH_FOLDER="$inspector_dir" \
  "$build/bench/inspector_bench" --benchmark_format=csv 2>/dev/null)
preview_s=$(grep 'BM_PreviewFirstPage' <<<"$inspector_csv" | awk -F, '{ printf "%.4f", $3 / 1000 }')
save_s=$(grep 'BM_SaveLargeCopy' <<<"$inspector_csv" | awk -F, '{ printf "%.4f", $3 / 1000 }')
t_pdftoppm=$(median_seconds pdftoppm -f 1 -l 1 -scale-to 420 -png "$inspector_pdf" "$inspector_dir/page")
save_reference() {
  rm -f "$inspector_dir/copy.pdf"
  cp "$inspector_dir/large.pdf" "$inspector_dir/copy.pdf"
  sha256sum "$inspector_dir/large.pdf" "$inspector_dir/large.pdf" "$inspector_dir/copy.pdf" >/dev/null
}
t_reference=$(median_seconds save_reference)
report "preview, first page" "$preview_s" "pdftoppm -scale-to 420" "$t_pdftoppm"
report "save(), 100 MB" "$save_s" "cp + 3x sha256sum" "$t_reference"
rm -rf "$inspector_dir"
