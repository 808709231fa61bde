# Sourced by bench/run: the compression engine's public entry through
# vzdev compress, on a 50-page scan with no usable tool (the native raster
# candidate wins) and on a 20-page photo document with the real Ghostscript.
# The references in the same run: vzdev raster and a bare gs with the
# planned argv on the same files (the tool time), and pdftoppm -r 144 of
# source and output (the rendering the validation does). The engine's
# overhead is its total time minus the time its candidates took to
# generate, set against that rendering. Then --repeat 2: the second run in
# one process takes its candidate from the cache and spends no tool time.
echo "== compression: vzdev compress against its tools and the validation's rendering (median of $runs) =="
comp_dir="$work/compression"
mkdir -p "$comp_dir/pages" "$comp_dir/cache"
chmod 700 "$comp_dir/cache"
comp_tests="$here/tools/vzdev/tests"

# The seconds the candidates spent generating, from --observe's lines.
generation_seconds() { jq -s '[.[].observations[] | select(.stage == "generation") | .seconds] | add // 0'; }
comp_clear() { rm -rf "$comp_dir/out" "$comp_dir/ppm" "$comp_dir/ref.pdf"; mkdir "$comp_dir/ppm"; }

# One document: total, generation and overhead medians, the rendering of
# source and output, and the tool reference given as a command.
compression_case() { # label source reference_label compress-options... -- reference-command...
  local label=$1 source=$2 reference_label=$3 options=() totals=() generations=() overheads=() references=()
  local renderings=() pair_ratios=() start end json
  shift 3
  while [ "$1" != "--" ]; do options+=("$1"); shift; done
  shift
  comp_clear
  env XDG_CACHE_HOME="$comp_dir/cache" "$vzdev" compress "$source" "$comp_dir/out" "${options[@]}" >/dev/null
  # The engine, its tool reference and the rendering of source and output
  # run in turn, so that a machine whose speed drifts moves all three.
  for _ in $(seq "$runs"); do
    comp_clear
    start=$(date +%s%N)
    json=$(env XDG_CACHE_HOME="$comp_dir/cache" "$vzdev" compress "$source" "$comp_dir/out" --observe "${options[@]}")
    end=$(date +%s%N)
    totals+=("$(awk -v t="$((end - start))" 'BEGIN { printf "%.6f", t / 1e9 }')")
    generations+=("$(generation_seconds <<<"$json")")
    overheads+=("$(awk -v a="${totals[-1]}" -v b="${generations[-1]}" 'BEGIN { printf "%.6f", a - b }')")
    cp "$(jq -r .fileURL <<<"$json" | sed 's|^file://||')" "$comp_dir/result.pdf"
    comp_clear
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    references+=("$(awk -v t="$((end - start))" 'BEGIN { printf "%.6f", t / 1e9 }')")
    comp_clear
    start=$(date +%s%N)
    pdftoppm -r 144 "$source" "$comp_dir/ppm/s" && pdftoppm -r 144 "$comp_dir/result.pdf" "$comp_dir/ppm/o"
    end=$(date +%s%N)
    renderings+=("$(awk -v t="$((end - start))" 'BEGIN { printf "%.6f", t / 1e9 }')")
    pair_ratios+=("$(awk -v a="${overheads[-1]}" -v b="${renderings[-1]}" 'BEGIN { printf "%.4f", a / b }')")
  done
  local strategy total generation overhead reference rendering
  strategy=$(jq -r .usedStrategy <<<"$json")
  echo "($label: $(stat -c %s "$source") -> $(jq .sizeBytes <<<"$json") bytes, \"$strategy\")"
  total=$(printf '%s\n' "${totals[@]}" | median)
  generation=$(printf '%s\n' "${generations[@]}" | median)
  overhead=$(printf '%s\n' "${overheads[@]}" | median)
  reference=$(printf '%s\n' "${references[@]}" | median)
  rendering=$(printf '%s\n' "${renderings[@]}" | median)
  report "vzdev compress total" "$total" "$reference_label" "$reference"
  report "  its candidates' generation" "$generation" "$reference_label" "$reference"
  report "  engine overhead (total - gen.)" "$overhead" "pdftoppm -r 144 src + out" "$rendering"
  echo "  (overhead / rendering run by run: median $(printf '%s\n' "${pair_ratios[@]}" | median), runs ${pair_ratios[*]})"
}

if ! command -v img2pdf >/dev/null || ! command -v jq >/dev/null; then
  echo "img2pdf or jq is missing (scripts/install-deps installs them): skipped"
else
  # A typed letter as an office scanner keeps it: 20-point lines at 150 DPI,
  # grey JPEG (the engine's own raster of it passes the visual check).
  {
    echo "%!PS"
    echo "/Helvetica findfont 20 scalefont setfont"
    for page in $(seq 50); do
      y=780
      echo "72 800 moveto (Rechnung 2024-$page, Seite $page von 50) show"
      for line in $(seq 20); do
        y=$((y - 34))
        echo "72 $y moveto (Position $line: $((page * line)),00 EUR) show"
      done
      echo "showpage"
    done
  } >"$comp_dir/scan.ps"
  gs -q -dNOPAUSE -dBATCH -dSAFER -r150 -sDEVICE=jpeggray -dJPEGQ=85 -sOutputFile="$comp_dir/pages/p%03d.jpg" \
    "$comp_dir/scan.ps"
  # Without an Info creation date, so that the native candidate is planned.
  img2pdf --nodate "$comp_dir"/pages/p*.jpg -o "$comp_dir/scan.pdf"
  raster_plan=$("$vzdev" plan "$comp_dir/scan.pdf" | jq -c '[.[] | select((.execution | type) == "object" and .execution.kind == "raster")][0].execution')
  compression_case "50-page scan, no tools" "$comp_dir/scan.pdf" "vzdev raster (planned)" --no-tools -- \
    "$vzdev" raster "$comp_dir/scan.pdf" "$comp_dir/ref.pdf" --dpi "$(jq .dpi <<<"$raster_plan")" \
    --quality "$(jq .jpegQuality <<<"$raster_plan")"

  python3 "$comp_tests/photo_pdf.py" "$comp_dir/photos.pdf" 20
  mapfile -t gs_argv < <("$vzdev" plan "$comp_dir/photos.pdf" | jq -r '.[0].argv[]')
  compression_case "20-page photos, gs $(gs --version)" "$comp_dir/photos.pdf" "gs with the planned argv" -- \
    "${gs_argv[0]}" "-sOutputFile=$comp_dir/ref.pdf" "${gs_argv[@]:1}" "$comp_dir/photos.pdf"
  echo "goal: engine overhead at most 2 times the rendering"

  echo "== compression: --repeat 2 in one process, 20-page photos =="
  comp_clear
  repeat_json=$(env XDG_CACHE_HOME="$comp_dir/cache" "$vzdev" compress "$comp_dir/photos.pdf" "$comp_dir/out" \
    --observe --repeat 2)
  echo "(generation seconds: first run $(sed -n 1p <<<"$repeat_json" | generation_seconds), second run" \
    "$(sed -n 2p <<<"$repeat_json" | generation_seconds))"
  echo "goal: the second run spends no tool time"
fi
rm -rf "$comp_dir"

# Then the engine's size and fidelity against the outside tools, on the
# same files in the same run.
#
# The corpus: 12 documents written by compression-corpus.py (three each of
# text only, photos with text, 300-DPI scans, and tagged documents with
# links and outlines), or every PDF in BENCH_COMPRESSION_DIR when set, so
# that files nobody here wrote are measured without entering the
# repository. Per document: the engine (`vzdev compress`, automatic),
# `gs -dPDFSETTINGS=/ebook` and `/printer` (the first gs on PATH), and
# `qpdf --recompress-flate --object-streams=generate --optimize-images`.
# Every output is checked against the original with poppler-utils alone:
# the page count (pdfinfo), the words (pdftotext split at whitespace), and
# 72-DPI gray renders (pdftoppm) of equal size whose every page stays within
# a root-mean-square difference of 0.05 of full scale. An engine result that
# kept the original is the source's bytes and is counted apart.
#
# The best valid outside ratio of a document is the smallest ratio among
# the passing outside outputs, and 1.0 when none passes or none is smaller
# (a larger file is one nobody would keep, so the original's 1.0 stands).
compression_fidelity() {
  local dir="$work/compression-fidelity" corpus kind name
  mkdir -p "$dir/cache"
  chmod 700 "$dir/cache"
  if [ -n "${BENCH_COMPRESSION_DIR:-}" ]; then
    corpus=$BENCH_COMPRESSION_DIR
  else
    corpus="$dir/corpus"
    python3 "$here/bench/run.d/compression-corpus.py" "$corpus"
  fi
  local files=("$corpus"/*.pdf)
  if [ ! -e "${files[0]}" ]; then
    echo "== compression size and fidelity: skipped (no PDF in $corpus) =="
    return 0
  fi

  # The words of a PDF, one a line.
  cf_words() { pdftotext -q -enc UTF-8 "$1" - 2>/dev/null | tr -s '[:space:]' '\n' | sed '/^$/d'; }
  cf_pages() { pdfinfo "$1" 2>/dev/null | awk '/^Pages:/ { print $2 }'; }
  # Root-mean-square difference of two PGM files of equal size, as a
  # fraction of full scale; cmp -l lists differing bytes in octal.
  cf_rms() { # a b
    local pixels
    pixels=$(stat -c %s "$1")
    { cmp -l "$1" "$2" || true; } | awk -v n="$pixels" '
      function oct(s,   v, i) { v = 0; for (i = 1; i <= length(s); i++) v = v * 8 + substr(s, i, 1); return v }
      { d = oct($2) - oct($3); sum += d * d }
      END { printf "%.5f", sqrt(sum / n) / 255 }'
  }
  # pass or fail, with the first reason on stderr's place in the report.
  cf_check() { # original output tag
    local original=$1 output=$2 tag=$3 page a b rms
    [ -s "$output" ] || { echo "fail:missing"; return; }
    [ "$(cf_pages "$original")" = "$(cf_pages "$output")" ] || { echo "fail:pages"; return; }
    cmp -s <(cf_words "$original") <(cf_words "$output") || { echo "fail:words"; return; }
    rm -rf "$dir/render/$tag"
    mkdir -p "$dir/render/$tag/a" "$dir/render/$tag/b"
    pdftoppm -q -r 72 -gray "$original" "$dir/render/$tag/a/p" 2>/dev/null || { echo "fail:render"; return; }
    pdftoppm -q -r 72 -gray "$output" "$dir/render/$tag/b/p" 2>/dev/null || { echo "fail:render"; return; }
    for a in "$dir/render/$tag/a"/*.pgm; do
      b="$dir/render/$tag/b/$(basename "$a")"
      [ -e "$b" ] && [ "$(head -c 20 "$a" | head -n 2)" = "$(head -c 20 "$b" | head -n 2)" ] &&
        [ "$(stat -c %s "$a")" = "$(stat -c %s "$b")" ] || { echo "fail:pixelsize"; return; }
      rms=$(cf_rms "$a" "$b")
      awk -v r="$rms" 'BEGIN { exit !(r <= 0.05) }' || { echo "fail:rms=$rms"; return; }
    done
    rm -rf "$dir/render/$tag"
    echo pass
  }
  cf_now() { date +%s%N; }
  cf_seconds() { awk -v n="$1" 'BEGIN { printf "%.3f", n / 1e9 }'; }
  cf_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
  # The true median (the mean of the two middle values for an even count).
  cf_median() {
    sort -g | awk '{ a[NR] = $1 } END { if (NR == 0) { print "-"; exit }
      if (NR % 2) printf "%.3f", a[(NR + 1) / 2]; else printf "%.3f", (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
  }

  echo "== compression size and fidelity: ${#files[@]} PDFs from $corpus (engine automatic; gs $(gs --version) /ebook, /printer; $(qpdf --version | head -n 1)) =="
  printf '%-22s %10s  %-24s %-24s %-24s %-24s %s\n' document bytes "engine" "gs /ebook" "gs /printer" "qpdf" "best outside"
  local engine_ratios=() best_ratios=() scan_engine=() scan_best=() born_engine=() born_best=()
  local engine_failures=0 engine_kept=0 engine_errors=0 t_engine=0 t_ebook=0 smaller_outside=()
  local original size start end out json file kept result ratio best tool t cell cells
  for original in "${files[@]}"; do
    name=$(basename "$original" .pdf)
    size=$(stat -c %s "$original")
    out="$dir/out/$name"
    rm -rf "$out"
    mkdir -p "$out/engine"
    cells=()

    # The engine: one new file in its output folder, described as JSON.
    start=$(cf_now)
    json=$(XDG_CACHE_HOME="$dir/cache" "$vzdev" compress "$original" "$out/engine" --mode automatic 2>"$out/engine.err") ||
      json=""
    end=$(cf_now)
    t=$(( end - start )); t_engine=$(( t_engine + t ))
    file=$(find "$out/engine" -maxdepth 1 -name '*-compressed.pdf' | head -n 1)
    kept=$(sed -nE 's/.*"keptOriginal": *(true|false).*/\1/p' <<<"$json")
    if [ -z "$json" ] || [ -z "$file" ]; then
      result="error"; ratio=1.000; engine_errors=$(( engine_errors + 1 ))
    elif [ "$kept" = true ]; then
      cmp -s "$file" "$original" && result="kept" || { result="fail:kept-differs"; engine_failures=$(( engine_failures + 1 )); }
      ratio=1.000; engine_kept=$(( engine_kept + 1 ))
    else
      result=$(cf_check "$original" "$file" "$name-engine")
      ratio=$(cf_ratio "$(stat -c %s "$file")" "$size")
      [ "$result" = pass ] || engine_failures=$(( engine_failures + 1 ))
    fi
    cells+=("$(printf '%s %s %ss' "$ratio" "$result" "$(cf_seconds "$t")")")
    engine_ratios+=("$ratio")

    # The outside tools, each output checked the same way.
    best=1.000
    for tool in ebook printer qpdf; do
      start=$(cf_now)
      if [ "$tool" = qpdf ]; then
        qpdf --recompress-flate --object-streams=generate --optimize-images "$original" "$out/$tool.pdf" \
          >/dev/null 2>&1 || [ $? -eq 3 ]
      else
        gs -sDEVICE=pdfwrite -dPDFSETTINGS=/$tool -dNOPAUSE -dBATCH -dSAFER -sOutputFile="$out/$tool.pdf" "$original" \
          >/dev/null 2>&1
      fi || rm -f "$out/$tool.pdf"
      end=$(cf_now)
      t=$(( end - start ))
      [ "$tool" = ebook ] && t_ebook=$(( t_ebook + t ))
      result=$(cf_check "$original" "$out/$tool.pdf" "$name-$tool")
      if [ -s "$out/$tool.pdf" ]; then ratio=$(cf_ratio "$(stat -c %s "$out/$tool.pdf")" "$size"); else ratio="-"; fi
      cells+=("$(printf '%s %s %ss' "$ratio" "$result" "$(cf_seconds "$t")")")
      if [ "$result" = pass ] && awk -v r="$ratio" -v b="$best" 'BEGIN { exit !(r < b) }'; then best=$ratio; fi
      if [ "$result" = pass ] && awk -v r="$ratio" -v e="${engine_ratios[-1]}" 'BEGIN { exit !(r < e) }'; then
        smaller_outside+=("$name: $tool $ratio < engine ${engine_ratios[-1]}")
      fi
    done
    best_ratios+=("$best")
    case "$name" in
      scan*) scan_engine+=("${engine_ratios[-1]}"); scan_best+=("$best") ;;
      *) born_engine+=("${engine_ratios[-1]}"); born_best+=("$best") ;;
    esac
    printf '%-22s %10s  %-24s %-24s %-24s %-24s %s\n' "$name" "$size" "${cells[@]}" "$best"
  done

  local m_engine m_best
  m_engine=$(printf '%s\n' "${engine_ratios[@]}" | cf_median)
  m_best=$(printf '%s\n' "${best_ratios[@]}" | cf_median)
  echo "median size ratio, corpus:        engine $m_engine   best valid outside $m_best"
  if [ -z "${BENCH_COMPRESSION_DIR:-}" ]; then
    echo "median size ratio, scans:         engine $(printf '%s\n' "${scan_engine[@]}" | cf_median)   best valid outside $(printf '%s\n' "${scan_best[@]}" | cf_median)"
    echo "median size ratio, born-digital:  engine $(printf '%s\n' "${born_engine[@]}" | cf_median)   best valid outside $(printf '%s\n' "${born_best[@]}" | cf_median)"
  fi
  echo "engine: $engine_kept kept the original, $engine_errors errors, $engine_failures accepted outputs failed the check"
  report "engine total wall time" "$(cf_seconds "$t_engine")" "gs /ebook total" "$(cf_seconds "$t_ebook")"
  if [ "${#smaller_outside[@]}" -gt 0 ]; then
    echo "outside outputs smaller than the engine's that also passed:"
    printf '  %s\n' "${smaller_outside[@]}"
  fi
  echo "goals: engine median ratio below the best valid outside median ($m_engine < $m_best:" \
    "$(awk -v a="$m_engine" -v b="$m_best" 'BEGIN { print (a < b) ? "met" : "missed" }')); no accepted engine output fails" \
    "($engine_failures: $([ "$engine_failures" = 0 ] && echo met || echo missed)); engine wall time at most 3 times gs /ebook's" \
    "($(ratio "$t_engine" "$t_ebook"): $(awk -v a="$t_engine" -v b="$t_ebook" 'BEGIN { print (a <= 3 * b) ? "met" : "missed" }'))"
  rm -rf "$dir"
}

if [[ "$vzdev_usage" == *"vzdev compress"* ]]; then
  compression_fidelity
else
  echo "== compression size and fidelity: skipped (this vzdev has no compress command) =="
fi
